// detectSetPropertyPosition, detectDeletePropertyPosition and the two enum
// objects that name their kinds.
#include <iterator>

#include "../json/edit.h"
#include "callback.h"
#include "registry.h"

namespace pkgdoc::binding {

namespace {

// Indexed by the kinds' values in json/edit.h.
const char* const kSetKinds[] = {"Add", "Update", "ParentNotFound", "ParentNotObject"};
const char* const kDeleteKinds[] = {"FoundAndOnlyOne", "FoundAtStart", "FoundAtMiddle",
                                    "NotFound"};
static_assert(std::size(kSetKinds) == static_cast<std::size_t>(json::SetKind::kParentNotObject) + 1);
static_assert(std::size(kDeleteKinds) == static_cast<std::size_t>(json::DeleteKind::kNotFound) + 1);

// Converts (bytes, key path). Converting the key path can run JavaScript that
// detaches or resizes the buffer, so the view is read again afterwards and
// only that reading is used.
Fail read_arguments(Call& call, Bytes* bytes, StringList* keys) {
  PKGDOC_TRY(get_bytes(call.env, call.args[0], bytes));
  PKGDOC_TRY(get_strings(call.env, call.args[1], keys));
  PKGDOC_TRY(get_bytes(call.env, call.args[0], bytes));
  return check_key_path(*keys);
}

Fail detect_set(Call& call, napi_value* result) {
  Bytes bytes;
  StringList keys;
  PKGDOC_TRY(read_arguments(call, &bytes, &keys));
  std::vector<std::string_view> path = keys.views();
  json::SetPosition found = json::set_position(bytes.begin(), bytes.end(), path.data(), path.size());
  if (found.failed()) return reader_fail(bytes.begin(), bytes.end(), found.fault);

  PKGDOC_TRY(make_object(call.env, result));
  PKGDOC_TRY(set_string(call.env, *result, "kind", kSetKinds[static_cast<std::size_t>(found.kind)]));
  if (found.has_previous) PKGDOC_TRY(set_string(call.env, *result, "previous", found.previous));
  PKGDOC_TRY(set_u32(call.env, *result, "start", found.span.start));
  return set_u32(call.env, *result, "end", found.span.end);
}

Fail detect_delete(Call& call, napi_value* result) {
  Bytes bytes;
  StringList keys;
  PKGDOC_TRY(read_arguments(call, &bytes, &keys));
  std::vector<std::string_view> path = keys.views();
  json::DeletePosition found =
      json::delete_position(bytes.begin(), bytes.end(), path.data(), path.size());
  if (found.failed()) return reader_fail(bytes.begin(), bytes.end(), found.fault);

  PKGDOC_TRY(make_object(call.env, result));
  PKGDOC_TRY(
      set_string(call.env, *result, "kind", kDeleteKinds[static_cast<std::size_t>(found.kind)]));
  PKGDOC_TRY(set_u32(call.env, *result, "start", found.span.start));
  return set_u32(call.env, *result, "end", found.span.end);
}

}  // namespace

Fail create_set_property_kind(napi_env env, napi_value* out) {
  return create_enum(env, "SetPropertyKind", kSetKinds, std::size(kSetKinds), out);
}

Fail create_delete_property_kind(napi_env env, napi_value* out) {
  return create_enum(env, "DeletePropertyKind", kDeleteKinds, std::size(kDeleteKinds), out);
}

Fail create_detect_set_property_position(napi_env env, napi_value* out) {
  return create_function(env, "detectSetPropertyPosition", "detect_set_property_position",
                         &callback<2, false, detect_set>, out);
}

Fail create_detect_delete_property_position(napi_env env, napi_value* out) {
  return create_function(env, "detectDeletePropertyPosition", "detect_delete_property_position",
                         &callback<2, false, detect_delete>, out);
}

}  // namespace pkgdoc::binding
