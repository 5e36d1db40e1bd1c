// The WebAssembly build's inputs and the copies Packages keep of theirs (see
// wasm_input.h), the loader's side of them, and operator new for a build
// without exceptions.
#ifdef __wasm__
#include "wasm_input.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "callback.h"

namespace pkgdoc::binding {

namespace {
// At most one input is in flight: calls run one at a time on the one thread.
json::Byte* input = nullptr;
std::size_t input_length = 0;
// The copy the last construction took, until the loader asks for it.
Copy* adopted = nullptr;
// Listed copies whose Packages were finalised, until the loader unlists
// them, linked through Copy::next.
Copy* finalised = nullptr;
bool has_stopped = false;

// Whether `size` bytes can be had in one block now. The memory grows to
// hold it if need be, and keeps what it grew by. The block passes through a
// volatile, or the compiler drops the malloc and free as unused and takes
// the allocation for granted.
void* volatile probe = nullptr;
bool can_allocate(std::size_t size) {
  probe = std::malloc(size);
  void* block = probe;
  std::free(block);
  return block != nullptr;
}

// Without exceptions a failed allocation in C++ traps, so a call is refused
// unless room for what it may allocate besides is left: half its bytes
// more, and 16 MiB, asked for apart from its bytes (one block cannot be
// over 2 GiB). Where the memory has to grow for them, it grows by an eighth
// more: growing it costs the host a new buffer and new views, and a step
// per block made every allocation of a growing loop pay for that.
json::Byte* allocate_with_room(std::size_t length) {
  const std::size_t room = (std::size_t{16} << 20) + length / 2;
  const std::size_t pages = __builtin_wasm_memory_size(0);
  auto* block = static_cast<json::Byte*>(std::malloc(length ? length : 1));
  if (!block) return nullptr;
  if (!can_allocate(room)) {
    std::free(block);
    return nullptr;
  }
  const std::size_t step = pages * std::size_t{65536} / 8;
  if (__builtin_wasm_memory_size(0) != pages && room <= SIZE_MAX - step) can_allocate(room + step);
  return block;
}

void set_data(Copy* copy, json::Byte* data) {
  copy->data = data;
  if (copy->owner) copy->owner->data = data;
}

// The pick index points into the copy's bytes: it goes with them, and the
// next pick makes it again over the new copy. Its reported size stays until
// that pick reports the new one, or the Package is disposed of. One read
// from an index goes with the index's records, and the copy made again is
// read as a `new Package` over its bytes is: checked whole by its first
// call.
void free_data(Copy* copy) {
  std::free(copy->data);
  set_data(copy, nullptr);
  if (!copy->owner) return;
  copy->owner->indexed.reset();
  copy->owner->pick_index.reset();
}
}  // namespace

bool stopped() { return has_stopped; }

Copy* adopt_input(NativePackage* owner, const json::Byte* data, std::size_t length) {
  json::Byte* bytes = nullptr;
  if (input && data == input && length == input_length) {
    bytes = input;
    input = nullptr;
    input_length = 0;
  } else {
    bytes = static_cast<json::Byte*>(std::malloc(length ? length : 1));
    if (!bytes) return nullptr;
    if (length) std::memcpy(bytes, data, length);
  }
  auto* copy = static_cast<Copy*>(std::malloc(sizeof(Copy)));
  if (!copy) {
    std::free(bytes);
    return nullptr;
  }
  *copy = Copy{nullptr, owner, length, false, nullptr};
  set_data(copy, bytes);
  adopted = copy;
  return copy;
}

void discard_copy(Copy* copy) {
  if (!copy) return;
  if (adopted == copy) adopted = nullptr;
  if (copy->owner) copy->owner->data = nullptr;
  std::free(copy->data);
  std::free(copy);
}

void release_copy(Copy* copy) {
  if (!copy) return;
  // The loader lists exactly the copies that hold their bytes.
  const bool listed = copy->data != nullptr;
  std::free(copy->data);
  copy->data = nullptr;
  copy->owner = nullptr;
  if (!listed) {
    std::free(copy);
    return;
  }
  copy->next = finalised;
  finalised = copy;
}

void dispose_copy(Copy* copy) {
  free_data(copy);
  copy->gone = false;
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

using pkgdoc::binding::Copy;

// Memory for the next input, or null when there is none to give.
__attribute__((export_name("pkgdoc_input"))) pkgdoc::json::Byte* pkgdoc_input(
    std::size_t length) {
  using namespace pkgdoc::binding;
  std::free(input);
  input = nullptr;
  input_length = 0;
  input = allocate_with_room(length);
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

// The copy the last construction took (null when none did), which the
// loader lists from now on.
__attribute__((export_name("pkgdoc_adopted"))) Copy* pkgdoc_adopted() {
  using namespace pkgdoc::binding;
  Copy* copy = adopted;
  adopted = nullptr;
  return copy;
}

// A listed copy whose Package was finalised (null when there is none
// left), which the loader unlists and evicts.
__attribute__((export_name("pkgdoc_finalised"))) Copy* pkgdoc_finalised() {
  using namespace pkgdoc::binding;
  Copy* copy = finalised;
  if (copy) finalised = copy->next;
  return copy;
}

// The loader no longer lists the copy: its bytes are freed, and the copy
// too once its Package is gone.
__attribute__((export_name("pkgdoc_evict"))) void pkgdoc_evict(Copy* copy) {
  using namespace pkgdoc::binding;
  free_data(copy);
  if (!copy->owner) std::free(copy);
}

// Memory for an evicted copy's bytes, which the loader fills and lists
// again; null when there is none to give.
__attribute__((export_name("pkgdoc_reside"))) pkgdoc::json::Byte* pkgdoc_reside(Copy* copy) {
  using namespace pkgdoc::binding;
  pkgdoc::json::Byte* data = allocate_with_room(copy->length);
  if (!data) return nullptr;
  set_data(copy, data);
  copy->gone = false;
  return data;
}

// The caller's bytes cannot be copied in now: the Package's calls say they
// are gone until they can again.
__attribute__((export_name("pkgdoc_gone"))) void pkgdoc_gone(Copy* copy) { copy->gone = true; }
}
#endif
