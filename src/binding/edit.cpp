// detectSetPropertyPosition, detectDeletePropertyPosition and the two enum
// objects that name their kinds.
#include <iterator>

#include "../json/edit.h"
#include "../package/apply_edits.h"
#include "callback.h"
#include "members.h"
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

// The method behind pkg.applyEdits (lib/apply.js): with the packed edits,
// the edited text in a new Buffer, or null where they are to be applied one
// by one; with null, a copy of the Package's bytes to apply them to; with
// nothing, nothing (it checks `this` and the bytes).
Fail package_apply_edits(Call& call, napi_value* result) {
  package::Document doc;
  PKGDOC_TRY(document_of(call, &doc));
  const NativePackage& native = *call.package;
  const Byte* const begin = native.data;
  const Byte* const end = begin + native.section_length;
  napi_valuetype type = napi_undefined;
  PKGDOC_HOST(napi_typeof(call.env, call.args[0], &type), "Failed to read the edits");
  if (type == napi_undefined) return nullptr;
  if (type == napi_null) return copy_buffer(call.env, begin, native.section_length, result);
  Bytes list;
  PKGDOC_TRY(get_bytes(call.env, call.args[0], &list));
  package::Edited edited;
  if (!package::apply_edits(begin, end, doc.begin, doc.end, {list.begin(), list.end()}, edited) ||
      std::uint64_t{edited.pieces.size()} >= std::uint64_t{1} << 32) {
    PKGDOC_HOST(napi_get_null(call.env, result), "Failed to read the edits");
    return nullptr;
  }
  return make_buffer(
      call.env, edited.pieces.size(), [&](Byte* out) { edited.pieces.copy_to(out); }, result);
}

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
