// The top-level getters, getInPosition and readmePosition.
#include "../package/getters.h"
#include "members.h"

namespace pkgdoc::binding {

namespace {

using package::Value;

// Gives a JavaScript null when the lookup does not find the text, while a failure of document_of
// is returned as an error to be thrown.
Fail text_member(Call& call, std::string_view key, napi_value* result) {
  Value doc;
  PKGDOC_TRY(document_of(call, &doc));
  // Declared outside the lookup because text may view into scratch, which must therefore live
  // until make_string has run.
  std::string scratch;
  std::string_view text;
  if (!package::member_text(doc, key, scratch, text).found()) return make_null(call.env, result);
  return make_string(call.env, text, result);
}

// The map counterpart of text_member: a lookup that fails gives null, not an empty object.
Fail text_map_member(Call& call, std::string_view key, napi_value* result) {
  Value doc;
  PKGDOC_TRY(document_of(call, &doc));
  package::TextMap map;
  if (!package::member_text_map(doc, key, map).found()) return make_null(call.env, result);
  return make_text_map(call.env, map, result);
}

// The lookup holds pointers, which become offsets against doc.begin, so doc must be the same value
// the lookup ran on.
Fail position(Call& call, const Value& doc, const json::Lookup& found, napi_value* result) {
  if (!found.found()) return make_null(call.env, result);
  const json::Span span = json::span_of(doc.begin, found.value_begin, found.value_end);
  return make_span(call.env, span, SpanShape::kPair, result);
}

}  // namespace

Fail package_name(Call& call, napi_value* result) { return text_member(call, "name", result); }

Fail package_description(Call& call, napi_value* result) {
  return text_member(call, "description", result);
}

Fail package_readme(Call& call, napi_value* result) { return text_member(call, "readme", result); }

Fail package_dist_tags(Call& call, napi_value* result) {
  return text_map_member(call, "dist-tags", result);
}

Fail package_time(Call& call, napi_value* result) { return text_map_member(call, "time", result); }

// Answers with a boolean in both cases, so unlike the text and map getters it has no null result.
Fail package_is_unpublished(Call& call, napi_value* result) {
  Value doc;
  PKGDOC_TRY(document_of(call, &doc));
  return make_bool(call.env, package::is_unpublished(doc), result);
}

Fail package_get_in_position(Call& call, napi_value* result) {
  // Converting the path can run JavaScript, so the document is read after it.
  StringList keys;
  PKGDOC_TRY(get_strings(call.env, call.args[0], &keys));
  // An empty path is refused here, before document_of can report a failure of its own.
  PKGDOC_TRY(check_key_path(keys));
  Value doc;
  PKGDOC_TRY(document_of(call, &doc));
  // The views point into the buffer held by keys, so keys must stay alive and unchanged until
  // position_at returns.
  std::vector<std::string_view> path = keys.views();
  return position(call, doc, package::position_at(doc, path.data(), path.size()), result);
}

Fail package_readme_position(Call& call, napi_value* result) {
  Value doc;
  PKGDOC_TRY(document_of(call, &doc));
  return position(call, doc, package::member_position(doc, "readme"), result);
}

}  // namespace pkgdoc::binding
