// libFuzzer target: the member cursor under both policies, checked and
// validated (as the walks over a Package use it), against each other and
// skip_value.
//
// On any bytes: both walks stay inside the text, yield spans in order, and
// the checked walk's spans are what skip_value reads; an object it walks to
// its end is the value skip_value reads. On a valid document: the validated
// walk yields the names and spans of a reference built from the reader's
// primitives, which passes over names that do not decode; the checked walk,
// which ends at such a name, agrees up to there; the member lookups agree;
// and skip_validated_value ends every value where skip_value does.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "package/document.h"
#include "package/walk.h"

using namespace pkgdoc::json;
using pkgdoc::package::Value;

namespace {

struct Seen {
  std::string name;
  const Byte* begin;
  const Byte* end;
};

constexpr std::size_t kMaxMembers = 256;

std::vector<Seen> reader_members(const Byte* value, const Byte* end, Fault* fault_out,
                                 const Byte* text_begin) {
  std::vector<Seen> out;
  CheckedCursor members = CheckedCursor::members(value, end);
  const Byte* previous = value;
  while (out.size() < kMaxMembers && members.next() && members.value_end()) {
    const Byte* b = members.value_begin();
    const Byte* e = members.value_end();
    FUZZ_CHECK(text_begin <= b && b < e && e <= end, "a member value outside the text");
    FUZZ_CHECK(b > previous, "member values out of order");
    Fault fault;
    FUZZ_CHECK(skip_value(b, end, fault) == e, "a member value that skip_value reads otherwise");
    previous = e;
    out.push_back({std::string(members.name()), b, e});
  }
  *fault_out = members.fault();
  if (members.failed()) {
    FUZZ_CHECK(fuzz::has_position(render(text_begin, end, members.fault())), "fault message");
  } else if (out.size() < kMaxMembers && value < end && *value == '{') {
    Fault fault;
    FUZZ_CHECK(skip_value(value, end, fault) == members.close() + 1,
               "an object walked to its end that skip_value reads otherwise");
  }
  return out;
}

std::vector<Seen> walk_members(const Byte* value, const Byte* end, const Byte* text_begin) {
  std::vector<Seen> out;
  ValidatedCursor walk = ValidatedCursor::members(value, end);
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

// Names that do not decode are the one fault a valid document can hold.
bool undecodable(const Fault& fault) {
  return fault.reason == Reason::kInvalidSurrogate || fault.reason == Reason::kInvalidUnicode;
}

void compare_walks(const Byte* value, const Byte* end, const Byte* text_begin,
                   std::vector<Seen>* out) {
  Fault fault;
  const std::vector<Seen> read = reader_members(value, end, &fault, text_begin);
  const std::vector<Seen> walked = walk_members(value, end, text_begin);
  const std::vector<fuzz::NamedMember> named = fuzz::named_members(value, end);
  // The reader ends at such a name, the walk passes it over.
  const bool failed = fault.reason != Reason::kNone;
  FUZZ_CHECK(!failed || undecodable(fault), "a valid document the reader fails on otherwise");
  FUZZ_CHECK(failed ? read.size() <= walked.size() : read.size() == walked.size(),
             "the walks stop at different members");
  for (std::size_t i = 0; i < read.size(); ++i)
    FUZZ_CHECK(read[i].name == walked[i].name && read[i].begin == walked[i].begin &&
                   read[i].end == walked[i].end,
               "the walks disagree on a member");
  if (walked.size() < kMaxMembers)
    FUZZ_CHECK(walked.size() == named.size(), "the walk and the reference stop differently");
  for (std::size_t i = 0; i < walked.size() && i < named.size(); ++i)
    FUZZ_CHECK(walked[i].name == named[i].name && walked[i].begin == named[i].begin &&
                   walked[i].end == named[i].end,
               "the walk and the reference disagree on a member");
  if (out) *out = walked;
}

void compare_validated(const Byte* begin, const Byte* end, const Lookup& doc) {
  const Value d{doc.value_begin, doc.value_end};
  std::vector<Seen> walked;
  compare_walks(d.begin, d.end, begin, &walked);
  for (const Seen& member : walked) {
    const Byte* first = member.begin;
    FUZZ_CHECK(skip_validated_value(first, d.end) == member.end,
               "skip_validated_value and skip_value disagree");
    // One level down too: the members of a member.
    if (*first == '{') compare_walks(first, d.end, begin, nullptr);
  }

  // The lookups of every name seen, and of a few others: the first member
  // of the name that decodes. The reader's lookups end at a name that does
  // not decode, so they agree whenever they find the member.
  const std::vector<fuzz::NamedMember> named = fuzz::named_members(d.begin, d.end);
  std::vector<std::string> keys;
  for (const Seen& s : walked) keys.push_back(s.name);
  for (const char* k : {"name", "versions", "", "zz"}) keys.emplace_back(k);
  for (const std::string& key : keys) {
    const fuzz::NamedMember* expected = fuzz::first_named(named, key);
    const fuzz::Member a = fuzz::checked_member(d, key);
    const Lookup b = pkgdoc::package::find_validated_member(d, key);
    FUZZ_CHECK(b.found() == (expected != nullptr), "find_validated_member");
    FUZZ_CHECK(!a.found || b.found(), "the checked walk finds what find_validated_member does not");
    if (!expected) {
      FUZZ_CHECK(pkgdoc::package::first_member(d, key) == nullptr, "first_member finds an absent member");
      continue;
    }
    FUZZ_CHECK(b.value_begin == expected->begin && b.value_end == expected->end,
               "find_validated_member's span");
    FUZZ_CHECK(!a.found || (a.value_begin == b.value_begin && a.value_end == b.value_end),
               "the member lookups disagree on a span");
    FUZZ_CHECK(pkgdoc::package::first_member(d, key) == expected->begin, "first_member");
    const std::string_view path = key;
    const Lookup r = lookup(d.begin, d.end, &path, 1, false);
    if (r.outcome == Lookup::Outcome::kFailed) {
      FUZZ_CHECK(undecodable(r.fault), "a path lookup over a valid document fails otherwise");
      continue;
    }
    FUZZ_CHECK(r.outcome == Lookup::Outcome::kFound && r.value_begin == expected->begin &&
                   r.value_end == expected->end,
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
  Fault fault;
  (void)reader_members(value, end, &fault, begin);
  (void)walk_members(value, end, begin);
  if (value < end) {
    const Byte* e = skip_validated_value(value, end);
    FUZZ_CHECK(!e || (value < e && e <= end), "skip_validated_value outside the text");
  }
  if (value < end) {
    const Value d{value, trim_ws_end(value, end)};
    for (const char* key : {"name", "versions", "time"}) {
      const Lookup m = pkgdoc::package::find_validated_member(d, key);
      FUZZ_CHECK(!m.found() || (d.begin <= m.value_begin && m.value_begin < m.value_end &&
                              m.value_end <= d.end),
                 "a member found outside the text");
      (void)pkgdoc::package::first_member(d, key);
    }
  }

  const Lookup doc = validate_document(begin, end);
  if (doc.found()) compare_validated(begin, end, doc);
  return 0;
}
