// libFuzzer target: member iteration, the reader's and the one over
// validated bytes (src/package/walk.h), against each other and skip_value.
//
// On any bytes: both walks stay inside the text, yield spans in order, and
// the reader's spans are what skip_value reads; an object the reader walks
// to its end is the value skip_value reads. On a valid document: the two
// walks yield the same names and spans and stop at the same member, the
// member lookups agree, and skip_container ends every container where
// skip_value does.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "package/document.h"
#include "package/walk.h"

using namespace pkgdoc::json;
using pkgdoc::package::Document;
using pkgdoc::package::MemberWalk;

namespace {

struct Seen {
  std::string name;
  const Byte* begin;
  const Byte* end;
};

constexpr std::size_t kMaxMembers = 256;

std::vector<Seen> reader_members(const Byte* value, const Byte* end, bool* failed,
                                 const Byte* text_begin) {
  std::vector<Seen> out;
  Members members(value, end);
  const Byte* previous = value;
  while (out.size() < kMaxMembers && members.next()) {
    const Byte* b = members.value_begin();
    const Byte* e = members.value_end();
    FUZZ_CHECK(text_begin <= b && b < e && e <= end, "a member value outside the text");
    FUZZ_CHECK(b > previous, "member values out of order");
    Fault fault;
    FUZZ_CHECK(skip_value(b, end, fault) == e, "a member value that skip_value reads otherwise");
    previous = e;
    out.push_back({std::string(members.name()), b, e});
  }
  *failed = members.failed();
  if (members.failed()) {
    FUZZ_CHECK(fuzz::has_position(render(text_begin, end, members.fault())), "fault message");
  } else if (out.size() < kMaxMembers && value < end && *value == '{') {
    Fault fault;
    FUZZ_CHECK(skip_value(value, end, fault) == members.object_end(),
               "an object walked to its end that skip_value reads otherwise");
  }
  return out;
}

std::vector<Seen> walk_members(const Byte* value, const Byte* end, const Byte* text_begin) {
  std::vector<Seen> out;
  MemberWalk walk(value, end);
  const Byte* previous = value;
  while (out.size() < kMaxMembers && walk.next()) {
    const Byte* b = walk.value_begin();
    FUZZ_CHECK(text_begin <= b && b <= end && b > previous, "a walked value outside the text");
    const std::string name(walk.name());
    const Byte* e = walk.value_end();
    if (!e) break;
    FUZZ_CHECK(b < e && e <= end, "a walked value end outside the text");
    previous = e;
    out.push_back({name, b, e});
  }
  return out;
}

void compare_validated(const Byte* begin, const Byte* end, const DocumentCheck& doc) {
  const Document d{doc.doc_begin, doc.doc_end};
  bool failed = false;
  const std::vector<Seen> read = reader_members(d.begin, d.end, &failed, begin);
  const std::vector<Seen> walked = walk_members(d.begin, d.end, begin);
  FUZZ_CHECK(read.size() == walked.size(), "the walks stop at different members");
  for (std::size_t i = 0; i < read.size(); ++i) {
    FUZZ_CHECK(read[i].name == walked[i].name, "the walks disagree on a name");
    FUZZ_CHECK(read[i].begin == walked[i].begin && read[i].end == walked[i].end,
               "the walks disagree on a span");
    const Byte* first = read[i].begin;
    if (*first == '{' || *first == '[') {
      FUZZ_CHECK(pkgdoc::package::skip_container(first, d.end) == read[i].end,
                 "skip_container and skip_value disagree");
    }
    FUZZ_CHECK(pkgdoc::package::skip_validated(first, d.end) == read[i].end,
               "skip_validated and skip_value disagree");
    // One level down too: the members of a member.
    if (*first == '{') {
      bool inner_failed = false;
      const auto inner_read = reader_members(first, d.end, &inner_failed, begin);
      const auto inner_walked = walk_members(first, d.end, begin);
      FUZZ_CHECK(inner_read.size() == inner_walked.size(), "inner walks stop differently");
      for (std::size_t k = 0; k < inner_read.size(); ++k)
        FUZZ_CHECK(inner_read[k].name == inner_walked[k].name &&
                       inner_read[k].end == inner_walked[k].end,
                   "inner walks disagree");
    }
  }

  // The lookups of every name seen, and of a few others.
  std::vector<std::string> keys;
  for (const Seen& s : read) keys.push_back(s.name);
  for (const char* k : {"name", "versions", "", "zz"}) keys.emplace_back(k);
  for (const std::string& key : keys) {
    const pkgdoc::package::Member a = pkgdoc::package::find_member(d, key);
    const pkgdoc::package::Member b = pkgdoc::package::find_validated_member(d, key);
    FUZZ_CHECK(a.found == b.found, "find_member and find_validated_member disagree");
    if (!a.found) {
      FUZZ_CHECK(pkgdoc::package::member_value(d, key) == nullptr, "member_value finds an absent member");
      continue;
    }
    FUZZ_CHECK(a.value_begin == b.value_begin && a.value_end == b.value_end,
               "the member lookups disagree on a span");
    FUZZ_CHECK(pkgdoc::package::member_value(d, key) == a.value_begin, "member_value");
    const std::string_view path = key;
    const Lookup r = lookup(d.begin, d.end, &path, 1, false);
    FUZZ_CHECK(r.outcome == Lookup::Outcome::kFound && r.value_begin == a.value_begin &&
                   r.value_end == a.value_end,
               "the path lookup and the member lookup disagree");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Byte> copy;
  if (!fuzz::take_input(data, size, copy)) return 0;
  const Byte* begin = copy.data();
  const Byte* end = begin + copy.size();

  // Any bytes, from the first solid byte (a Package's bytes changed after
  // construction look like this to the walk over validated bytes).
  const Byte* value = skip_ws(begin, end);
  bool failed = false;
  (void)reader_members(value, end, &failed, begin);
  (void)walk_members(value, end, begin);
  if (value < end && (*value == '{' || *value == '[')) {
    const Byte* e = pkgdoc::package::skip_container(value, end);
    FUZZ_CHECK(!e || (value < e && e <= end), "skip_container outside the text");
  }
  if (value < end) {
    const Byte* e = pkgdoc::package::skip_validated(value, end);
    FUZZ_CHECK(!e || (value < e && e <= end), "skip_validated outside the text");
  }
  if (value < end) {
    const Document d{value, trim_ws_end(value, end)};
    for (const char* key : {"name", "versions", "time"}) {
      const pkgdoc::package::Member m = pkgdoc::package::find_validated_member(d, key);
      FUZZ_CHECK(!m.found || (d.begin <= m.value_begin && m.value_begin < m.value_end &&
                              m.value_end <= d.end),
                 "a member found outside the text");
      (void)pkgdoc::package::member_value(d, key);
    }
  }

  const DocumentCheck doc = validate_document(begin, end);
  if (doc.ok) compare_validated(begin, end, doc);
  return 0;
}
