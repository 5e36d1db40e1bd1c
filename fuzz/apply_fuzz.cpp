// libFuzzer target: a list of edits applied in one pass against the same
// edits applied one at a time, each a list of one over the text the ones
// before it left.
//
// Input: a byte for the SIMD level and the number of edits (1 to 8), two
// bytes per edit (delete or set, which value, and a key path of one to
// three keys, each a member name of the object reached so far or a word
// of a small vocabulary), then the text.
//
// - the outputs are the same bytes, or both stop at the same edit, for the
//   same reason, at the same offset of the text as the edits before it left;
// - over a validated text the one pass is made as a Package makes it (the
//   root given) and as applyEdits makes it (the text validated first), and
//   what it writes is a valid document.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "package/apply_edits.h"

using namespace pkgdoc;
using fuzz::Byte;

namespace {

const char* const kWords[] = {"a", "b", "versions", "time", "", "\xc3\xa9", "\"\\"};
const char* const kValues[] = {"1", "\"s\"", "{}", "{\"a\":{\"b\":2}}", " [1, {\"c\":\"\\u00e9\"}] ",
                               "\n{\n  \"x\": null\n}\n", "\"\\u12\"", "1 2"};

// The packed list as lib/edit.js writes it after its word of flags.
struct List {
  std::string packed;
  std::uint32_t count = 0;
  void u32(std::string& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i) & 0xff);
  }
  void text(std::string& out, const std::string& t) {
    u32(out, static_cast<std::uint32_t>(t.size()));
    out += t;
  }
  void add(bool remove, const std::vector<std::string>& keys, const std::string& value) {
    u32(packed, remove ? 1 : 0);
    u32(packed, static_cast<std::uint32_t>(keys.size()));
    for (const std::string& key : keys) text(packed, key);
    if (!remove) {
      text(packed, fuzz::quote(keys.back()));
      text(packed, value);
    }
    ++count;
  }
  std::string whole() {
    std::string out;
    u32(out, count);
    return out + packed;
  }
};

package::EditList view(const std::string& s) {
  const auto* p = reinterpret_cast<const Byte*>(s.data());
  return {p, p + s.size()};
}

struct Outcome {
  package::EditStop::Why why = package::EditStop::Why::kNone;
  std::uint32_t index = 0;
  json::Reason reason = json::Reason::kNone;
  std::size_t at = 0;  // of the fault, in the text the edits before it left
  std::string text;
};

Outcome apply(const Byte* begin, const Byte* end, const Byte* root, const Byte* root_end,
              const std::string& list) {
  package::Edited edited;
  package::EditStop stop = package::apply_edits(begin, end, root, root_end, view(list), edited);
  Outcome out;
  out.why = stop.why;
  out.index = stop.index;
  if (stop.why == package::EditStop::Why::kPosition) {
    out.reason = stop.fault.reason;
    out.at = fuzz::at(stop.text_begin, stop.fault.at);
  }
  if (!stop.stopped()) {
    out.text.resize(edited.pieces.size());
    if (!out.text.empty()) edited.pieces.copy_to(reinterpret_cast<Byte*>(&out.text[0]));
  }
  return out;
}

bool same(const Outcome& a, const Outcome& b) {
  return a.why == b.why && a.index == b.index && a.reason == b.reason && a.at == b.at &&
         a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz::pick_level(data[0] >> 5);
  const std::size_t count = 1 + (data[0] & 7);
  if (size < 1 + 2 * count) return 0;
  std::vector<Byte> copy(data + 1 + 2 * count, data + size);
  const Byte* begin = copy.data();
  const Byte* end = begin + copy.size();
  const json::DocumentCheck check = json::validate_document(begin, end);

  List all;
  std::vector<std::string> singles;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned kind = data[1 + 2 * i];
    unsigned pick = data[2 + 2 * i];
    std::vector<std::string> keys;
    const Byte* value = json::skip_ws(begin, end);
    for (unsigned k = 0, n = 1 + (kind >> 1) % 3; k < n; ++k, pick = pick * 31 + 7) {
      const std::vector<fuzz::NamedMember> names =
          value && (kind >> (3 + k) & 1) ? fuzz::named_members(value, end) : std::vector<fuzz::NamedMember>{};
      // A name as JavaScript could give it: valid UTF-8.
      const fuzz::NamedMember* chosen = names.empty() ? nullptr : &names[pick % names.size()];
      const auto* name = chosen ? reinterpret_cast<const Byte*>(chosen->name.data()) : nullptr;
      if (chosen && json::find_invalid_utf8(name, name + chosen->name.size()) == nullptr) {
        keys.push_back(chosen->name);
        value = chosen->begin;
      } else {
        keys.push_back(kWords[pick % (sizeof kWords / sizeof kWords[0])]);
        value = nullptr;
      }
    }
    const bool remove = kind & 1;
    const std::string set = kValues[(kind >> 5) % (sizeof kValues / sizeof kValues[0])];
    all.add(remove, keys, set);
    List one;
    one.add(remove, keys, set);
    singles.push_back(one.whole());
  }
  const std::string list = all.whole();

  // The values are checked before any edit is made; then one at a time,
  // the first that stops gives the list's outcome.
  Outcome expected;
  std::string text(reinterpret_cast<const char*>(begin), copy.size());
  expected.text = text;
  for (std::size_t i = 0; i < singles.size(); ++i) {
    package::Edited unused;
    if (package::apply_edits(nullptr, nullptr, nullptr, nullptr, view(singles[i]), unused, true)
            .why == package::EditStop::Why::kValue) {
      expected.why = package::EditStop::Why::kValue;
      expected.index = static_cast<std::uint32_t>(i);
      expected.text.clear();
      singles.clear();
    }
  }
  for (std::size_t i = 0; i < singles.size(); ++i) {
    std::vector<Byte> now(text.begin(), text.end());
    const Byte* b = now.data();
    Outcome step = apply(b, b + now.size(), nullptr, nullptr, singles[i]);
    if (step.why != package::EditStop::Why::kNone) {
      step.index = static_cast<std::uint32_t>(i);
      expected = step;
      break;
    }
    text = step.text;
    expected.text = text;
  }

  const Outcome unchecked = apply(begin, end, nullptr, nullptr, list);
  FUZZ_CHECK(same(unchecked, expected), "the one pass over the bytes differs from the edits one at a time");
  if (check.ok) {
    const Outcome held = apply(begin, end, check.doc_begin, check.doc_end, list);
    FUZZ_CHECK(same(held, expected), "the one pass over a validated root differs");
    if (held.why == package::EditStop::Why::kNone) {
      const auto* p = reinterpret_cast<const Byte*>(held.text.data());
      FUZZ_CHECK(json::validate_document(p, p + held.text.size()).ok, "an edited document does not validate");
    }
  }
  return 0;
}
