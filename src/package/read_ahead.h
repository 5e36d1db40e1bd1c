// Whether this build reads ahead on a second thread (not under WebAssembly,
// nor with a C++ library built without threads), and what it does it with.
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
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#if defined(_WIN32)
#include <condition_variable>
#else
#include <pthread.h>
#endif

#include "../json/span.h"
#include "document.h"
#include "ordered_map.h"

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

// A reader thread that makes batches and lends them to the consumer in the
// order they were made. The consumer gives each back once done with it, and
// the reader frees what it is given back, off the consumer's thread (a
// thread frees its own allocations faster too), until this goes: that stops
// the reader and waits for it, as a detached thread could outlive the module
// unloaded with its worker. An owner whose reader uses its other members
// declares this last, so that the reader is stopped before they go. Batch
// has a `Batch* link` that the lists run through.
template <class Batch>
class ReadAhead {
 public:
  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    if (thread_.joinable()) {
      stop_.store(true, std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        consumer_gone_ = true;
      }
      given_back_.wake();
      thread_.join();
    }
    // What the reader did not free: batches never taken, or not given back.
    free_list(ready_head_);
    free_list(returned_);
    delete lent_;
  }

  // Runs `read` on a thread of its own. False when no thread could be had:
  // the caller then reads by itself.
  template <class F>
  [[nodiscard]] bool start(F read) {
    try {
      thread_ = std::thread([this, read] {
        read();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          closed_.store(true, std::memory_order_release);
        }
        free_given_back();
      });
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // Runs `read` on the calling thread instead, to its end, before anything
  // is taken: where there is no core to spare, the same consumer then finds
  // every batch ready.
  template <class F>
  void run_here(F read) {
    read();
    closed_.store(true, std::memory_order_release);
  }

  // The consumer's: the next batch, waiting for it; null once the reader
  // is done and every batch was taken. What the reader wrote before it
  // returned is then the consumer's to read.
  Batch* take() {
    // The reader is nearly always ahead, so a wait is short: the thread
    // gives way instead of sleeping, and watches the counts, not the lock,
    // which the reader needs to hand the next batch over.
    while (published_.load(std::memory_order_acquire) == taken_ &&
           !closed_.load(std::memory_order_acquire))
      std::this_thread::yield();
    std::lock_guard<std::mutex> lock(mutex_);
    Batch* batch = ready_head_;
    if (!batch) return nullptr;  // closed, and every batch taken
    ready_head_ = batch->link;
    if (!ready_head_) ready_tail_ = nullptr;
    batch->link = nullptr;
    lent_ = batch;
    ++taken_;
    return batch;
  }
  // The next batch if one is ready, else null at once.
  Batch* take_ready() {
    if (published_.load(std::memory_order_acquire) == taken_) return nullptr;
    return take();
  }
  // Whether the reader is done: what it wrote is then the consumer's to
  // read, and every batch it made is ready to be taken.
  bool finished() const { return closed_.load(std::memory_order_acquire); }
  // Nothing may keep a view into a batch given back.
  void give_back(Batch* batch) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (lent_ == batch) lent_ = nullptr;
      batch->link = returned_;
      returned_ = batch;
      wake = ++returned_count_ % kFreedTogether == 0;
    }
    if (wake) given_back_.wake();
  }

  // The reader's: hands a batch over, and frees what was given back.
  void publish(Batch* batch) {
    Batch* returned = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ready_tail_) ready_tail_->link = batch;
      else ready_head_ = batch;
      ready_tail_ = batch;
      published_.store(published_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      returned = std::exchange(returned_, nullptr);
    }
    free_list(returned);
  }
  // Whether the consumer went: the reader may stop early.
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }

 private:
  // How many batches given back wake the reader to free them.
  static constexpr std::uint32_t kFreedTogether = 8;

  static void free_list(Batch* batch) {
    while (batch) delete std::exchange(batch, batch->link);
  }

  // Frees the batches given back, waiting for more, until the consumer goes.
  void free_given_back() {
    for (;;) {
      Batch* returned = nullptr;
      bool gone = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!returned_ && !consumer_gone_) given_back_.wait(lock);
        returned = std::exchange(returned_, nullptr);
        gone = consumer_gone_;
      }
      free_list(returned);
      if (gone) return;
    }
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Condition given_back_;
  // Written under mutex_, and read without it while the consumer waits.
  std::atomic<std::uint32_t> published_{0};
  std::atomic<bool> closed_{false};
  std::uint32_t taken_ = 0;  // the consumer's
  // Under mutex_:
  Batch* ready_head_ = nullptr;
  Batch* ready_tail_ = nullptr;
  Batch* lent_ = nullptr;  // the one the consumer holds
  Batch* returned_ = nullptr;
  std::uint32_t returned_count_ = 0;
  bool consumer_gone_ = false;
};

// How a read on a reader thread ended.
enum class ReadOutcome { kRead, kFailed, kOutOfMemory };

// Member names handed over in batches, each with its span; the first batch
// is small, so that the consumer starts soon.
struct NameBatch {
  static constexpr std::uint32_t kSize = 64, kFirst = 8;
  std::uint32_t count = 0;
  json::Span spans[kSize];
  std::string_view name(std::uint32_t i) const { return names[i]; }

 private:
  friend class NameTap;
  friend class ReadAhead<NameBatch>;
  KeyList names;
  NameBatch* link = nullptr;
};

// Copies what a walk reads into batches and hands them over; stops the walk
// once the consumer went.
class NameTap final : public MemberTap {
 public:
  explicit NameTap(ReadAhead<NameBatch>& reader)
      : reader_(reader), batch_(std::make_unique<NameBatch>()) {}

  bool member(std::string_view name, json::Span span) override {
    if (reader_.stopping()) return false;
    batch_->names.push_back(name);
    batch_->spans[batch_->count] = span;
    if (++batch_->count == limit_) {
      auto fresh = std::make_unique<NameBatch>();
      reader_.publish(batch_.release());
      batch_ = std::move(fresh);
      limit_ = NameBatch::kSize;
    }
    return true;
  }
  // Hands the last batch over.
  void flush() {
    if (batch_->count) reader_.publish(batch_.release());
  }

 private:
  ReadAhead<NameBatch>& reader_;
  std::unique_ptr<NameBatch> batch_;
  std::uint32_t limit_ = NameBatch::kFirst;
};

}  // namespace pkgdoc::package
#endif
