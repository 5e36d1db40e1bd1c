// abbreviate: the abbreviated document in a new Buffer, filled in one copy
// from the pieces the package walk found; and the string argument of
// getVersion.
#include "../package/abbreviate.h"
#include "members.h"

namespace pkgdoc::binding {

Fail get_string(napi_env env, napi_value value, std::string* out) {
  std::size_t size = 0;
  napi_status status = HOST(napi_get_value_string_utf8(env, value, nullptr, 0, &size));
  if (status == napi_string_expected) return fail(Status::kStringExpected, "The version must be a string");
  if (status != napi_ok) return host_fail(status, "Failed to get string value");
  // The host writes a terminator after the text; give it room, then drop it.
  out->resize(size + 1);
  std::size_t written = 0;
  PKGDOC_HOST(napi_get_value_string_utf8(env, value, out->data(), size + 1, &written),
              "Failed to get string value");
  out->resize(written);
  return nullptr;
}

Fail package_abbreviate(Call& call, napi_value* result) {
  package::Document doc;
  PKGDOC_TRY(document_of(call, &doc));
  package::Pieces abbreviated;
  package::abbreviate(doc, abbreviated);
  void* data = nullptr;
  PKGDOC_HOST(napi_create_buffer(call.env, abbreviated.size(), &data, result),
              "Failed to create a Buffer");
  // Creating the buffer runs no JavaScript, so the document is still there.
  abbreviated.copy_to(static_cast<Byte*>(data));
  return nullptr;
}

}  // namespace pkgdoc::binding
