// abbreviate: the abbreviated document in a new Buffer, filled in one copy
// from the pieces the package walk found.
#include "../package/abbreviate.h"
#include "members.h"

namespace pkgdoc::binding {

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
