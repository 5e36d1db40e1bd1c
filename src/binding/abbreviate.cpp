// abbreviate: the abbreviated document in a new Buffer, filled in one copy
// from the pieces the package walk found.
#include "../package/transform.h"
#include "members.h"

namespace pkgdoc::binding {

// Whether the options ask for `time`: an object whose `time` is truthy.
Fail wants_time(napi_env env, napi_value options, bool* out) {
  static const char* const kMessage = "Failed to read the options";
  *out = false;
  napi_valuetype type = napi_undefined;
  PKGDOC_HOST(napi_typeof(env, options, &type), kMessage);
  if (type != napi_object) return nullptr;
  napi_value time = nullptr, flag = nullptr;
  PKGDOC_HOST(napi_get_named_property(env, options, "time", &time), kMessage);
  PKGDOC_HOST(napi_coerce_to_bool(env, time, &flag), kMessage);
  PKGDOC_HOST(napi_get_value_bool(env, flag, out), kMessage);
  return nullptr;
}

Fail package_abbreviate(Call& call, napi_value* result) {
  // Reading the options can run JavaScript, so the document is read after.
  bool time = false;
  PKGDOC_TRY(wants_time(call.env, call.args[0], &time));
  package::Value doc;
  PKGDOC_TRY(document_of(call, &doc));
  package::Pieces abbreviated;
  package::abbreviate(doc, abbreviated, time);
  return make_buffer(
      call.env, abbreviated.size(), [&](Byte* out) { abbreviated.copy_to(out); }, result);
}

}  // namespace pkgdoc::binding
