#ifdef __wasm__
#include "wasm_input.h"

#include <cstdlib>
#include <cstring>

namespace pkgdoc::binding {

namespace {
// At most one input is in flight: calls run one at a time on the one thread.
json::Byte* input = nullptr;
std::size_t input_length = 0;
}  // namespace

json::Byte* adopt_input(const json::Byte* data, std::size_t length) {
  if (input && data == input && length == input_length) {
    json::Byte* owned = input;
    input = nullptr;
    input_length = 0;
    return owned;
  }
  auto* copy = static_cast<json::Byte*>(std::malloc(length ? length : 1));
  if (copy && length) std::memcpy(copy, data, length);
  return copy;
}

}  // namespace pkgdoc::binding

extern "C" {

// Memory for the next input, or null when there is none to give.
__attribute__((export_name("pkgdoc_input"))) pkgdoc::json::Byte* pkgdoc_input(
    std::size_t length) {
  using namespace pkgdoc::binding;
  std::free(input);
  input = static_cast<pkgdoc::json::Byte*>(std::malloc(length ? length : 1));
  input_length = input ? length : 0;
  return input;
}

// Ends the call the input was for: frees it unless a Package took it.
__attribute__((export_name("pkgdoc_input_release"))) void pkgdoc_input_release() {
  using namespace pkgdoc::binding;
  std::free(input);
  input = nullptr;
  input_length = 0;
}
}
#endif
