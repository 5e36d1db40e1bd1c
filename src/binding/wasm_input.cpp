#ifdef __wasm__
#include "wasm_input.h"

#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace pkgdoc::binding {

namespace {
// At most one input is in flight: calls run one at a time on the one thread.
json::Byte* input = nullptr;
std::size_t input_length = 0;
bool has_stopped = false;
}  // namespace

bool stopped() { return has_stopped; }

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

// libc++ built without exceptions returns null from a failed operator new,
// and address 0 is writable memory under WebAssembly, so that the caller
// would write over the module's data. A failed allocation traps instead: the
// loader then stops the module (see stopped()).
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  __builtin_trap();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" {

// Memory for the next input, or null when there is none to give. Without
// exceptions a failed allocation in C++ traps, so the call is refused unless
// room for what it may allocate besides is left: half the input more, and
// 16 MiB.
__attribute__((export_name("pkgdoc_input"))) pkgdoc::json::Byte* pkgdoc_input(
    std::size_t length) {
  using namespace pkgdoc::binding;
  std::free(input);
  input = nullptr;
  input_length = 0;
  const std::size_t room = (std::size_t{16} << 20) + length / 2;
  if (length > SIZE_MAX - room) return nullptr;
  auto* block = static_cast<pkgdoc::json::Byte*>(std::malloc(length + room));
  if (!block) return nullptr;
  std::free(block);
  input = static_cast<pkgdoc::json::Byte*>(std::malloc(length ? length : 1));
  input_length = input ? length : 0;
  return input;
}

// Called by the loader once the module trapped.
__attribute__((export_name("pkgdoc_stop"))) void pkgdoc_stop() {
  pkgdoc::binding::has_stopped = true;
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
