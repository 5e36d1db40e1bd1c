// The WebAssembly build's bytes arguments and the copies Packages keep. The
// host's buffers lie outside wasm memory, so the loader copies each one in,
// into memory asked for here, and passes a view of that copy. A Package
// constructed over the copy takes it over; everything else reads it during
// the call and the loader releases it afterwards. The loader keeps the
// Packages' copies under a budget: it evicts the least recently used ones
// and copies the caller's bytes in again before such a Package's next call.
#pragma once

#ifdef __wasm__
#include <cstddef>

#include "../json/reader.h"

namespace pkgdoc::binding {

struct NativePackage;

// A Package's copy of its document. The loader lists every copy whose bytes
// are in memory, so a copy outlives its Package while it is listed: the
// loader frees it when it next evicts it.
struct Copy {
  json::Byte* data = nullptr;      // null while evicted, and once disposed of
  NativePackage* owner = nullptr;  // null once the Package was finalised
  std::size_t length = 0;
  // The caller's bytes were detached or resized while evicted: nothing
  // can be copied in again.
  bool gone = false;
  Copy* next = nullptr;  // in the list of finalised copies still listed
};

// Gives `owner` the copy behind [data, data + length) when it is the current
// input, or a fresh copy otherwise, and points owner->data at its bytes;
// null when memory runs out. The loader asks for it after the construction.
Copy* adopt_input(NativePackage* owner, const json::Byte* data, std::size_t length);

// A construction that failed after adopt_input: the copy is freed.
void discard_copy(Copy* copy);

// The finaliser's part: the bytes are freed, and the copy too unless the
// loader still lists it.
void release_copy(Copy* copy);

// Disposal: the bytes are freed for good.
void dispose_copy(Copy* copy);

// Whether the module trapped (memory ran out where C++ cannot fail cleanly):
// its state is then unknown, and finalisers leave everything as it is.
bool stopped();

}  // namespace pkgdoc::binding
#define PKGDOC_IF_STOPPED_RETURN \
  if (::pkgdoc::binding::stopped()) return
#else
#define PKGDOC_IF_STOPPED_RETURN ((void)0)
#endif
