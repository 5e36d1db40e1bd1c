// Argument and result conversions shared by every callback.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../json/reader.h"
#include "../json/span.h"
#include "../package/ordered_map.h"
#include "error.h"

namespace pkgdoc::binding {

using json::Byte;

// A typed array's memory, read in place.
struct Bytes {
  const Byte* data = nullptr;
  std::size_t length = 0;
  const Byte* begin() const { return data; }
  const Byte* end() const { return data + length; }
};

// The bytes argument: a Uint8Array (or Buffer) view shorter than 4 GiB, so
// that every offset into it fits in 32 bits. Longer views are refused with
// InvalidArg by every entry point.
[[nodiscard]] Fail get_bytes(napi_env env, napi_value value, Bytes* out);

// An array of strings, as a key path or a version list. The strings are kept
// in one buffer, so a list of thousands costs a few allocations.
class StringList {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  // The strings as views, valid while the list is unchanged.
  std::vector<std::string_view> views() const;

 private:
  friend Fail get_strings(napi_env, napi_value, StringList*);
  std::string bytes_;
  std::vector<std::size_t> ends_;
};
[[nodiscard]] Fail get_strings(napi_env env, napi_value value, StringList* out);
// A key path: get_strings, then at least one element.
[[nodiscard]] Fail check_key_path(const StringList& keys);

[[nodiscard]] Fail make_string(napi_env env, std::string_view text, napi_value* out);
[[nodiscard]] Fail make_u32(napi_env env, std::uint32_t number, napi_value* out);
[[nodiscard]] Fail make_bool(napi_env env, bool flag, napi_value* out);
[[nodiscard]] Fail make_null(napi_env env, napi_value* out);
[[nodiscard]] Fail make_object(napi_env env, napi_value* out);
[[nodiscard]] Fail make_array(napi_env env, std::size_t length, napi_value* out);
// The global object's property `name` (a constructor, JSON, ...).
[[nodiscard]] Fail global_named(napi_env env, const char* name, napi_value* out);
// A property key made from `name`, internalised where the host offers it.
[[nodiscard]] Fail make_key(napi_env env, std::string_view name, napi_value* out);
// Sets the property `name`, whose key `key` is already made.
[[nodiscard]] Fail set_keyed(napi_env env, napi_value object, std::string_view name,
                             napi_value key, napi_value value);
// Sets a property whose key is created from `key` (napi_set_property).
[[nodiscard]] Fail set_property(napi_env env, napi_value object, std::string_view key,
                                napi_value value);
// The same, keeping the key created in `*key_out`.
[[nodiscard]] Fail set_property(napi_env env, napi_value object, std::string_view key,
                                napi_value value, napi_value* key_out);
[[nodiscard]] Fail set_element(napi_env env, napi_value array, std::uint32_t index,
                               napi_value value);

// Shorthands for properties and elements of plain values.
[[nodiscard]] Fail set_string(napi_env env, napi_value object, std::string_view key,
                              std::string_view text);
[[nodiscard]] Fail set_u32(napi_env env, napi_value object, std::string_view key,
                           std::uint32_t number);

// A span as a result shows it: { start, end } for the functions' answers,
// [start, end] for a Package's positions and diff.
enum class SpanShape { kObject, kPair };
[[nodiscard]] Fail make_span(napi_env env, json::Span span, SpanShape shape, napi_value* out);
// An array of strings, from any list of string-like items.
template <class List>
[[nodiscard]] Fail make_string_array(napi_env env, const List& items, napi_value* out) {
  PKGDOC_TRY(make_array(env, items.size(), out));
  for (std::size_t i = 0; i < items.size(); ++i) {
    napi_value item = nullptr;
    PKGDOC_TRY(make_string(env, items[i], &item));
    PKGDOC_TRY(set_element(env, *out, static_cast<std::uint32_t>(i), item));
  }
  return nullptr;
}

// A text map object: one string property per entry, in the map's order.
// With `keys`, the key made for each entry is kept there, in entry order.
[[nodiscard]] Fail make_text_map(napi_env env, const package::TextMap& map,
                                 napi_value* out, std::vector<napi_value>* keys = nullptr);

// A new Buffer of `size` bytes, written by `fill(Byte* out)`, that owns its
// bytes. Under WebAssembly a Buffer made in place would be a view of wasm
// memory, emptied when the memory next grows, and freed only once collected:
// there the bytes are written into a block of wasm memory, copied out into
// the Buffer, and the block freed at once.
template <class Fill>
[[nodiscard]] Fail make_buffer(napi_env env, std::size_t size, Fill fill, napi_value* out) {
#ifdef __wasm__
  const std::unique_ptr<Byte, decltype(&std::free)> block(
      static_cast<Byte*>(std::malloc(size ? size : 1)), &std::free);
  if (!block) return fail(Status::kGenericFailure, "Out of memory");
  fill(block.get());
  PKGDOC_HOST(napi_create_buffer_copy(env, size, block.get(), nullptr, out),
              "Failed to create a Buffer");
#else
  void* data = nullptr;
  PKGDOC_HOST(napi_create_buffer(env, size, &data, out), "Failed to create a Buffer");
  // Creating the buffer runs no JavaScript, so what `fill` reads is still there.
  fill(static_cast<Byte*>(data));
#endif
  return nullptr;
}

// The same for bytes already in one piece: under WebAssembly they are in
// wasm memory, and copied out from there.
[[nodiscard]] inline Fail copy_buffer(napi_env env, const Byte* data, std::size_t size,
                                      napi_value* out) {
#ifdef __wasm__
  PKGDOC_HOST(napi_create_buffer_copy(env, size, data, nullptr, out), "Failed to create a Buffer");
  return nullptr;
#else
  return make_buffer(
      env, size,
      [&](Byte* to) {
        if (size) std::memcpy(to, data, size);
      },
      out);
#endif
}

// A reader failure over the text [begin, end), thrown as InvalidArg.
Fail reader_fail(const Byte* begin, const Byte* end, const json::Fault& fault);

}  // namespace pkgdoc::binding
