// The prologue every callback runs, written once: call information, the
// native package behind `this` for Package members, the body, then return or
// throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "../package/document.h"
#include "../package/indexed.h"
#include "../package/ordered_map.h"
#include "../package/pick.h"
#include "convert.h"

namespace pkgdoc::binding {

#ifdef __wasm__
struct Copy;
#endif

// What a `Package` object carries: a weak reference to the caller's view
// (the object itself keeps the view alive, see keep_bytes) and where the
// document lies in it. The bytes are read through the view on every call, so
// a buffer detached or resized since is noticed, not read.
// Under WebAssembly it has a copy of the view's bytes instead (the caller's
// buffer lies outside wasm memory), which the loader may evict between calls
// and copy in again (see wasm_input.h). Disposing of the Package empties
// `view` (natively) or `data` (under WebAssembly).
struct NativePackage {
  napi_ref view = nullptr;
#ifdef __wasm__
  Copy* copy = nullptr;  // `data` points into it while it is in memory
#endif
  const Byte* data = nullptr;  // the view's memory at construction
  std::size_t view_length = 0;
  std::size_t doc_offset = 0;  // leading whitespace
  std::size_t doc_length = 0;
  std::size_t section_length = 0;  // the bytes the document was given in (before an index)
  // Made by the first pickManifest(), for the later ones, or from the index,
  // and kept until the Package is disposed of or finalised; while it lives
  // its footprint is reported to the engine as external memory (see
  // keep_pick_index).
  std::unique_ptr<package::PickIndex> pick_index;
  std::int64_t index_bytes = 0;  // as reported
  // Made from the indexed form: the document is checked whole by the first
  // member that reads it whole; until then picks read it through the index,
  // and each value they answer with is checked as it is read. Its keys
  // point into the pick index, and it goes with it.
  bool unchecked = false;
  std::unique_ptr<package::IndexedVersions> indexed;
  // Opened from a file (natively): the function that reads a span of it
  // into the view, and which blocks of the document it has read (one byte
  // each; empty once every block is read).
  napi_ref reader = nullptr;
  std::vector<std::uint8_t> loaded;
  // The objects picks answered with, for the next pick of the same manifest
  // (see winners.cpp): weak references by the manifest's place in the
  // document, and to the array that keeps the objects alive while the
  // Package lives.
  package::OrderedMap<napi_ref> winners;
  napi_ref winners_holder = nullptr;
  std::uint32_t winners_kept = 0;
};

struct Call {
  napi_env env;
  napi_callback_info info;
  napi_value self;
  napi_value args[2];
  NativePackage* package;  // Package members only
  std::unique_ptr<Byte[]> copy;  // see settled_document_of
};

// What every member of a disposed Package throws.
inline constexpr const char* kDisposed = "The Package was disposed: it no longer holds its bytes";
// And one whose buffer went away under it.
inline constexpr const char* kGone =
    "The bytes of this Package are gone: its buffer was detached, transferred or resized after "
    "construction";

// The document bytes of the package behind the call, as they are now; a
// disposed Package has none. Every member body gets its bytes here (or from
// settled_document_of), after converting its arguments.
[[nodiscard]] Fail document_of(const Call& call, package::Value* out);

// The same for the members that read through the index when the Package
// has one (picks and manifest()): the document is not checked whole.
[[nodiscard]] Fail indexed_document_of(const Call& call, package::Value* out);

// For a Package opened from a file: reads [begin, end) of its document in
// where it has not been read, then checks that `view` (the Package's) still
// holds the same bytes, as the reader runs JavaScript. Nothing for others.
[[nodiscard]] Fail load(napi_env env, NativePackage& native, napi_value view, std::size_t begin,
                        std::size_t end);
// The same with the view the Package holds.
[[nodiscard]] Fail load(const Call& call, std::size_t begin, std::size_t end);

// The same, for a result that reads the document between the host calls
// that fill it. Setting a property runs any setter the caller put on
// Object.prototype or Array.prototype, and such a setter can detach or
// resize the buffer under the result. When a setter could run, the call
// works on its own copy of the bytes.
[[nodiscard]] Fail settled_document_of(Call& call, package::Value* out);

// Gives the package of the call its pick index, once the engine has been
// told of the memory it takes; without that the index is freed.
[[nodiscard]] Fail keep_pick_index(Call& call, std::unique_ptr<package::PickIndex> index);
[[nodiscard]] Fail keep_pick_index(napi_env env, NativePackage& native,
                                   std::unique_ptr<package::PickIndex> index);

// Where a winner is kept: its manifest's offset in the bytes and its
// length, which stay the same when the bytes move (a WebAssembly copy
// evicted and copied in again). Read before any JavaScript runs.
struct WinnerKey {
  char bytes[8];
  bool valid =
      false;  // false for a value outside the bytes (a unit of a string a list was read from)
  bool read(const NativePackage& native, package::Value manifest);
  std::string_view name() const { return std::string_view(bytes, sizeof bytes); }
};
// The object an earlier pick made of `manifest`, or null; `key` is read.
[[nodiscard]] Fail find_winner(const Call& call, package::Value manifest, WinnerKey* key,
                               napi_value* out);
// Keeps `object`, made of the manifest of `key`, for the next pick that answers with it.
[[nodiscard]] Fail keep_winner(const Call& call, const WinnerKey& key, napi_value object);
// Lets go of them: `self`, the Package object, when it is still alive.
[[nodiscard]] Fail drop_winners(napi_env env, NativePackage& native, napi_value self,
                                const char* message);

// Whether `value` is a Package this module made (and wrapped).
[[nodiscard]] Fail is_package(napi_env env, napi_value value, bool* out);

// Refuses every `this` that is not a Package of this module.
[[nodiscard]] Fail unwrap_package(napi_env env, napi_value self, NativePackage** out);

using Body = Fail (*)(Call& call, napi_value* result);

template <std::size_t kArgs, bool kMember, Body kBody>
napi_value callback(napi_env env, napi_callback_info info) {
  static_assert(kArgs <= 2, "at most two arguments are fetched");
  Call call{env, info, nullptr, {nullptr, nullptr}, nullptr, nullptr};
  std::size_t argc = kArgs;
  napi_status status = HOST(napi_get_cb_info(env, info, kArgs ? &argc : nullptr,
                                             kArgs ? call.args : nullptr, &call.self, nullptr));
  Fail error;
  if (status != napi_ok) {
    error = host_fail(status, "Failed to initialize napi function call.");
  } else if (kMember) {
    error = unwrap_package(env, call.self, &call.package);
  }
  napi_value result = nullptr;
  // Allocation is the one thing in a body that can throw; an exception must
  // not unwind into the host, which would abort.
  if (!error) {
#if defined(__cpp_exceptions)
    try {
      error = kBody(call, &result);
    } catch (const std::exception&) {
      error = fail(Status::kGenericFailure, "Out of memory");
    }
#else
    // Built without exceptions (WebAssembly), a failed allocation traps
    // instead; the host turns the trap into a thrown RuntimeError.
    error = kBody(call, &result);
#endif
  }
  if (error) {
    throw_error(env, std::move(error));
    return nullptr;
  }
  return result;
}

}  // namespace pkgdoc::binding
