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
#if defined(_WIN32)
#include <condition_variable>
#else
#include <pthread.h>
#endif

namespace pkgdoc::package {

// A thread sleeps on it, under a std::mutex it holds, until woken. On POSIX
// systems it is pthread's own: the C++ library's condition wait would need a
// newer libstdc++ than the oldest systems the binaries load on.
class Condition {
 public:
#if defined(_WIN32)
  void wait(std::unique_lock<std::mutex>& lock) { condition_.wait(lock); }
  void wake() { condition_.notify_one(); }

 private:
  std::condition_variable condition_;
#else
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  ~Condition() { pthread_cond_destroy(&condition_); }
  void wait(std::unique_lock<std::mutex>& lock) {
    pthread_cond_wait(&condition_, lock.mutex()->native_handle());
  }
  void wake() { pthread_cond_signal(&condition_); }

 private:
  pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
#endif
};

}  // namespace pkgdoc::package
#endif
