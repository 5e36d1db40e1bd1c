// libFuzzer target: the set and delete positions, against the path lookup
// and against the text they promise.
//
// Input: two bytes of path choice, then the text. The first byte gives the
// number of keys (1 to 3), for each key whether it is taken from the text
// (a member name of the object reached so far) or from a small vocabulary,
// and the SIMD level; the second picks which.
//
// - Update: the span is the lookup's value span;
// - ParentNotFound, ParentNotObject, Add: the lookups agree (the full one
//   found nothing, the parent one found nothing, a non-object, an object);
//   Add's offset is the parent's closing brace and `previous` its last
//   member; splicing a member in there leaves a valid document in which the
//   lookup finds the new value;
// - delete: found exactly when the lookup finds the value; the cut holds the
//   value span, and cutting it leaves a valid document whose parent has one
//   member less;
// - a failure is a lookup's failure, rendered with a position part.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "json/edit.h"

using namespace pkgdoc::json;
using fuzz::at;

namespace {

const char* const kVocabulary[] = {"a", "b", "name", "versions", "", "\xc3\xa9", "\x01\"\\"};

std::vector<std::string> choose_path(const Byte* begin, const Byte* end, unsigned choice,
                                     unsigned pick) {
  std::vector<std::string> keys;
  const unsigned count = 1 + (choice & 3) % 3;
  const Byte* value = skip_ws(begin, end);
  for (unsigned i = 0; i < count; ++i, pick = pick * 31 + 7) {
    const bool from_text = (choice >> (2 + i)) & 1;
    if (from_text && value && value < end && *value == '{') {
      CheckedCursor members = CheckedCursor::members(value, end);
      std::vector<std::pair<std::string, const Byte*>> names;
      while (names.size() < 16 && members.next() && members.value_end())
        names.emplace_back(std::string(members.name()), members.value_begin());
      if (!names.empty()) {
        const auto& chosen = names[pick % names.size()];
        keys.push_back(chosen.first);
        value = chosen.second;
        continue;
      }
    }
    keys.push_back(kVocabulary[pick % (sizeof kVocabulary / sizeof kVocabulary[0])]);
    value = nullptr;
  }
  return keys;
}

bool valid(const std::string& text) {
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  return validate_document(p, p + text.size()).found();
}

// Members of the object at `value`: their count, and whether they were all
// read without a fault.
std::pair<std::size_t, bool> member_count(const Byte* value, const Byte* end) {
  CheckedCursor members = CheckedCursor::members(value, end);
  std::size_t n = 0;
  while (members.next() && members.value_end()) ++n;
  return {n, !members.failed()};
}

// A failure is the full lookup's, or else the parent lookup's. Set looks at
// the parent when the full lookup met a non-object; delete does not.
void check_failure(const Byte* begin, const Byte* end, const Fault& fault, const Lookup& full,
                   const std::vector<std::string_view>& path, bool not_object_goes_on) {
  const bool full_failed = full.outcome == Lookup::Outcome::kFailed &&
                           !(not_object_goes_on && full.fault.reason == Reason::kNotObject);
  const Lookup from = full_failed ? full : lookup(begin, end, path.data(), path.size() - 1, true);
  FUZZ_CHECK(from.outcome == Lookup::Outcome::kFailed && from.fault.reason == fault.reason &&
                 from.fault.at == fault.at,
             "a failure that neither lookup had");
  const std::string message = render(begin, end, fault);
  FUZZ_CHECK(fuzz::has_position(message), "failure without a position part");
}

void check_set(const Byte* begin, const Byte* end, const std::vector<std::string_view>& path,
               bool document_ok) {
  const std::size_t n = path.size();
  const SetPosition set = set_position(begin, end, path.data(), n);
  const Lookup full = lookup(begin, end, path.data(), n, true);
  if (set.failed()) return check_failure(begin, end, set.fault, full, path, true);
  const Lookup parent = lookup(begin, end, path.data(), n - 1, true);

  switch (set.kind) {
    case SetKind::kUpdate:
      FUZZ_CHECK(full.outcome == Lookup::Outcome::kFound, "Update without a found value");
      FUZZ_CHECK(set.span.start == at(begin, full.value_begin), "Update start");
      FUZZ_CHECK(set.span.end == at(begin, trim_ws_end(full.value_begin, full.value_end)), "Update end");
      FUZZ_CHECK(!set.has_previous, "Update with previous");
      return;
    case SetKind::kParentNotFound:
      FUZZ_CHECK(full.outcome != Lookup::Outcome::kFound, "ParentNotFound but found");
      FUZZ_CHECK(parent.outcome == Lookup::Outcome::kAbsent, "ParentNotFound but a parent");
      FUZZ_CHECK(set.span.start == 0 && set.span.end == 0 && !set.has_previous, "ParentNotFound span");
      return;
    case SetKind::kParentNotObject:
      FUZZ_CHECK(full.outcome != Lookup::Outcome::kFound, "ParentNotObject but found");
      FUZZ_CHECK(parent.outcome == Lookup::Outcome::kFound && *parent.value_begin != '{',
                 "ParentNotObject but the parent is an object");
      FUZZ_CHECK(set.span.start == 0 && set.span.end == 0 && !set.has_previous, "ParentNotObject span");
      return;
    case SetKind::kAdd:
      break;
  }
  FUZZ_CHECK(full.outcome == Lookup::Outcome::kAbsent, "Add but the value is there");
  FUZZ_CHECK(parent.outcome == Lookup::Outcome::kFound && *parent.value_begin == '{',
             "Add without an object parent");
  const Byte* parent_end = trim_ws_end(parent.value_begin, parent.value_end);
  FUZZ_CHECK(set.span.start == set.span.end && set.span.start == at(begin, parent_end - 1), "Add offset");
  FUZZ_CHECK(begin[set.span.start] == '}', "Add offset is not a closing brace");

  CheckedCursor members = CheckedCursor::members(parent.value_begin, parent_end);
  std::string last;
  bool any = false;
  while (members.next() && members.value_end()) {
    last.assign(members.name());
    any = true;
  }
  FUZZ_CHECK(any == set.has_previous && (!any || last == set.previous), "Add previous");

  if (!document_ok || members.failed()) return;
  // Splice a member in and read it back.
  const std::string key(path.back());
  const std::string insert = (set.has_previous ? "," : "") + fuzz::quote(key) + ":0";
  std::string text(reinterpret_cast<const char*>(begin), at(begin, end));
  text.insert(set.span.start, insert);
  FUZZ_CHECK(valid(text), "the text after an Add is not a document");
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Lookup found = lookup(p, p + text.size(), path.data(), n, true);
  FUZZ_CHECK(found.outcome == Lookup::Outcome::kFound, "the added member is not found");
  FUZZ_CHECK(at(p, found.value_begin) == set.span.start + insert.size() - 1 &&
                 found.value_end - found.value_begin == 1 && *found.value_begin == '0',
             "the added member is found elsewhere");
}

void check_delete(const Byte* begin, const Byte* end, const std::vector<std::string_view>& path,
                  bool document_ok) {
  const std::size_t n = path.size();
  const DeletePosition cut = delete_position(begin, end, path.data(), n);
  const Lookup full = lookup(begin, end, path.data(), n, true);
  if (cut.failed()) return check_failure(begin, end, cut.fault, full, path, false);
  if (cut.kind == DeleteKind::kNotFound) {
    FUZZ_CHECK(full.outcome == Lookup::Outcome::kAbsent, "NotFound but the value is there");
    FUZZ_CHECK(cut.span.start == 0 && cut.span.end == 0, "NotFound span");
    return;
  }
  FUZZ_CHECK(full.outcome == Lookup::Outcome::kFound, "a cut without a found value");
  const Lookup parent = lookup(begin, end, path.data(), n - 1, true);
  FUZZ_CHECK(parent.outcome == Lookup::Outcome::kFound && *parent.value_begin == '{',
             "a cut without an object parent");
  const std::size_t value_begin = at(begin, full.value_begin);
  const std::size_t value_end = at(begin, trim_ws_end(full.value_begin, full.value_end));
  FUZZ_CHECK(cut.span.start < value_begin && value_end <= cut.span.end, "the cut does not hold the value");
  FUZZ_CHECK(cut.span.end <= at(begin, parent.value_end), "the cut leaves the parent");
  switch (cut.kind) {
    case DeleteKind::kFoundAndOnlyOne:
      FUZZ_CHECK(cut.span.start == at(begin, parent.value_begin) + 1 && cut.span.end == value_end,
                 "FoundAndOnlyOne span");
      break;
    case DeleteKind::kFoundAtStart:
      FUZZ_CHECK(cut.span.start == at(begin, parent.value_begin) + 1 && begin[cut.span.end - 1] == ',',
                 "FoundAtStart span");
      break;
    case DeleteKind::kFoundAtMiddle: {
      const Byte* comma = skip_ws(begin + cut.span.start, end);
      FUZZ_CHECK(comma < end && *comma == ',' && cut.span.end == value_end, "FoundAtMiddle span");
      break;
    }
    case DeleteKind::kNotFound:
      break;
  }

  if (!document_ok) return;
  const auto [members, complete] = member_count(parent.value_begin, end);
  if (!complete) return;
  std::string text(reinterpret_cast<const char*>(begin), at(begin, end));
  text.erase(cut.span.start, cut.span.end - cut.span.start);
  FUZZ_CHECK(valid(text), "the text after a cut is not a document");
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Lookup left = lookup(p, p + text.size(), path.data(), n - 1, true);
  FUZZ_CHECK(left.outcome == Lookup::Outcome::kFound, "the parent is gone after a cut");
  FUZZ_CHECK(member_count(left.value_begin, p + text.size()).first + 1 == members,
             "a cut did not remove exactly one member");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  fuzz::pick_level(data[0] >> 5);
  // An exact-size copy: the sanitizer flags any read past the end.
  std::vector<Byte> copy(data + 2, data + size);
  const Byte* begin = copy.data();
  const Byte* end = begin + copy.size();
  const std::vector<std::string> keys = choose_path(begin, end, data[0], data[1]);
  const std::vector<std::string_view> path(keys.begin(), keys.end());
  const bool document_ok = validate_document(begin, end).found();
  check_set(begin, end, path, document_ok);
  check_delete(begin, end, path, document_ok);
  return 0;
}
