// The WebAssembly build's bytes arguments. The host's buffers lie outside
// wasm memory, so the loader copies each one in, into memory asked for here,
// and passes a view of that copy. A Package constructed over the copy takes
// it over; everything else reads it during the call and the loader releases
// it afterwards.
#pragma once

#ifdef __wasm__
#include <cstddef>

#include "../json/reader.h"

namespace pkgdoc::binding {

// The copy behind [data, data + length) when it is the current input, now
// owned by the caller (free it with std::free); otherwise a fresh copy, or
// null when memory runs out.
json::Byte* adopt_input(const json::Byte* data, std::size_t length);

// Whether the module trapped (memory ran out where C++ cannot fail cleanly):
// its state is then unknown, and finalisers leave everything as it is.
bool stopped();

}  // namespace pkgdoc::binding
#define PKGDOC_IF_STOPPED_RETURN \
  if (::pkgdoc::binding::stopped()) return
#else
#define PKGDOC_IF_STOPPED_RETURN ((void)0)
#endif
