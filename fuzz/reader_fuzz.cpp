// libFuzzer target: checks the JSON reader against itself.
//
// - validate_document accepts exactly when the UTF-8 is valid, skip_value
//   reads one value from the first non-whitespace byte, and only whitespace
//   follows;
// - for a valid document, the lookup of each member name (first occurrence)
//   finds the value span that member iteration saw;
// - every SIMD level gives the same answers, messages included.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "json/cursor.h"
#include "json/reader.h"
#include "json/scan.h"
#include "json/simd.h"

using namespace pkgdoc::json;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "reader_fuzz: %s\n", what);
    std::abort();
  }
}

std::string offset(const Byte* begin, const Byte* p) {
  return p ? std::to_string(p - begin) : "-";
}

// Everything the reader says about one input, as text to compare levels.
std::string run(const Byte* begin, const Byte* end) {
  std::string out;
  const Lookup doc = validate_document(begin, end);

  Fault fault;
  const Byte* first = skip_ws(begin, end);
  const Byte* value_end = skip_value(first, end, fault);
  const bool syntax_ok = value_end && skip_ws(value_end, end) == end;
  const bool utf8_ok = find_invalid_utf8(begin, end) == nullptr;
  check(doc.found() == (syntax_ok && utf8_ok), "validate_document disagrees with skip_value");

  // Containers go through block masks and a token walk first; whatever they
  // answer, the precise scanner alone answers the same.
  // Strings skip the precise scanner's set-up: they must answer alike too.
  int containers = 0, strings = 0;
  for (const Byte* q = begin; q < end && (containers < 16 || strings < 16); ++q) {
    if (*q == '"' ? strings++ >= 16 : (*q != '{' && *q != '[') || containers++ >= 16) continue;
    Fault fast, precise;
    const Byte* a = skip_value(q, end, fast);
    const Byte* b = detail::skip_value_precise(q, end, precise);
    check(a == b, "the fast scan of a container ends elsewhere than the precise scanner");
    if (!a) check(render(begin, end, fast) == render(begin, end, precise), "the fast scan's fault");
  }

  if (doc.found()) {
    check(doc.value_begin == first && doc.value_end == value_end, "document span");
    out += "ok " + offset(begin, doc.value_begin) + " " + offset(begin, doc.value_end) + "\n";
    out += describe_value(doc.value_begin, doc.value_end) + "\n";
    CheckedCursor members = CheckedCursor::members(doc.value_begin, doc.value_end);
    std::set<std::string> seen;
    for (int i = 0; i < 64 && members.next() && members.value_end(); ++i) {
      const std::string name(members.name());
      out += name + " " + offset(begin, members.value_begin()) + " " +
             offset(begin, members.value_end()) + "\n";
      if (!seen.insert(name).second) continue;
      const std::string_view key = name;
      const Lookup r = lookup(begin, end, &key, 1, true);
      check(r.outcome == Lookup::Outcome::kFound, "a member is not found");
      check(r.value_begin == members.value_begin() && r.value_end == members.value_end(),
            "lookup and iteration disagree on a span");
    }
    if (members.failed()) out += render(begin, end, members.fault());
  } else {
    out += render(begin, end, doc.fault);
  }

  // Lookups on any input: they must end in order and agree across levels.
  const std::string_view paths[][2] = {{"a", "b"}, {"name", "a"}, {"versions", "1.0.0"}};
  for (const auto& path : paths) {
    for (std::size_t n = 0; n <= 2; ++n) {
      const Lookup r = lookup(begin, end, path, n, n % 2 == 0);
      if (r.outcome == Lookup::Outcome::kFound) {
        out += "found " + offset(begin, r.value_begin) + " " + offset(begin, r.value_end) + "\n";
      } else if (r.outcome == Lookup::Outcome::kFailed) {
        out += render(begin, end, r.fault);
      } else {
        out += "absent\n";
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy: the sanitizer flags any read past the end.
  std::vector<Byte> copy(data, data + size);
  const Byte* begin = copy.data();
  const Byte* end = begin + size;
  std::string reference;
  bool have_reference = false;
  for (simd::Level level : simd::kLevels) {
    if (!simd::force_simd_level(level)) continue;
    const std::string result = run(begin, end);
    if (!have_reference) {
      reference = result;
      have_reference = true;
    } else {
      check(result == reference, "SIMD levels disagree");
    }
  }
  return 0;
}
