// abbreviate: the abbreviated document in a new Buffer, filled in one copy
// from the pieces the package walk found.
#include "../package/transform.h"
#include "members.h"
#include "options.h"

namespace pkgdoc::binding {

// Whether the options ask for `time`: an object whose `time` is truthy.
Fail wants_time(napi_env env, napi_value options, bool* out) {
  *out = false;
  napi_valuetype type = napi_undefined;
  PKGDOC_TRY(type_of(env, options, &type));
  if (type != napi_object) return nullptr;
  napi_value time = nullptr;
  PKGDOC_TRY(named(env, options, "time", &time));
  return truthy_of(env, time, out);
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
