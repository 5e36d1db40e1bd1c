// The top-level getters and value positions of getters.h, over the walks of
// walk.h.
#include "getters.h"

#include "walk.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

namespace {

json::Lookup position_of(const Byte* begin, const Byte* end) {
  return json::found(begin, json::trim_ws_end(begin, end));
}

}  // namespace

json::Result member_text(const Value& doc, std::string_view key, std::string& scratch,
                         std::string_view& text) {
  const json::Lookup member = find_validated_member(doc, key);
  return json::found_if(member.found() &&
                        json::string_text(member.value_begin, member.value_end, scratch, text));
}

json::Result member_text_map(const Value& doc, std::string_view key, TextMap& out) {
  const Byte* value = first_member(doc, key);
  if (!value || json::kind_of(*value) == json::Kind::kNull) return json::absent();
  // The walk yields nothing for a value that is not an object.
  ValidatedCursor members = ValidatedCursor::members(value, doc.end);
  std::string scratch;
  std::string_view text;
  while (members.next()) {
    const Byte* end = members.value_end();
    if (!end) break;
    if (json::string_text(members.value_begin(), end, scratch, text))
      out.put(members.name(), text);
  }
  return json::found();
}

bool is_unpublished(const Value& doc) {
  ValidatedCursor members = ValidatedCursor::members(first_member(doc, "time"), doc.end);
  while (members.next()) {
    if (members.name() != "unpublished") continue;
    json::Kind kind = json::kind_of(*members.value_begin());
    if (kind == json::Kind::kString || kind == json::Kind::kObject) return true;
  }
  return false;
}

json::Lookup position_at(const Value& doc, const std::string_view* keys, std::size_t count) {
  // The bytes were validated at construction, so a lookup can only end
  // absent or at a key applied to a non-object, and both answer null: the
  // walk that skips values without checking them again gives the same spans.
  const Byte* value = json::skip_ws(doc.begin, doc.end);
  for (std::size_t i = 0; i < count; ++i) {
    const Byte* found = first_member(value, doc.end, keys[i]);
    if (!found) return {};
    value = found;
  }
  const Byte* end = json::skip_validated_value(value, doc.end);
  if (!end) return {};
  return position_of(value, end);
}

json::Lookup member_position(const Value& doc, std::string_view key) {
  const json::Lookup member = find_validated_member(doc, key);
  if (!member.found()) return {};
  return position_of(member.value_begin, member.value_end);
}

}  // namespace pkgdoc::package
