// Whether this build reads manifests ahead on a second thread: not under
// WebAssembly, nor with a C++ library built without threads.
#pragma once

#if defined(__wasm__)
#define PKGDOC_READ_AHEAD 0
#elif defined(_MSC_VER)
#define PKGDOC_READ_AHEAD 1
#else
#include <cstddef>  // defines the library's configuration macros
#if defined(_GLIBCXX_HAS_GTHREADS) || (defined(_LIBCPP_VERSION) && !defined(_LIBCPP_HAS_NO_THREADS))
#define PKGDOC_READ_AHEAD 1
#else
#define PKGDOC_READ_AHEAD 0
#endif
#endif

#if PKGDOC_READ_AHEAD
#include <mutex>
#include <thread>
#endif
