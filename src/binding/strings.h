// The strings of one record result, each distinct text made once per call,
// and the numbering of every record's members that finds their keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "../package/records.h"
#include "../package/text_hash.h"
#include "convert.h"

namespace pkgdoc::binding {

// The members of every record, numbered in one row: record R's member i is
// number field_base<R>() + i.
template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<package::FieldsOf<R>>;
}
template <class R, class First, class... Rest>
constexpr std::size_t field_base_in() {
  if constexpr (std::is_same_v<R, First>) {
    return 0;
  } else {
    static_assert(sizeof...(Rest) > 0, "a record missing from the row");
    return field_count<First>() + field_base_in<R, Rest...>();
  }
}
#define PKGDOC_RECORDS                                                                   \
  package::Provenance, package::Attestation, package::Signature, package::Dist, package::Human, \
      package::VersionRecord, package::Repository
template <class R>
constexpr std::size_t field_base() {
  return field_base_in<R, PKGDOC_RECORDS>();
}
template <class... R>
constexpr std::size_t field_total() {
  return (field_count<R>() + ...);
}
constexpr std::size_t kFields = field_total<PKGDOC_RECORDS>();
#undef PKGDOC_RECORDS

// Asks for every cache line of [data, data + size).
inline void prefetch_span(const void* data, std::size_t size) {
  auto at = reinterpret_cast<std::uintptr_t>(data) & ~std::uintptr_t{63};
  const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
  for (; at < end; at += 64) __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// The first lines of a long text only: the hardware streams the rest once
// it is read, and a long readme would only push out what is needed.
constexpr std::size_t lead(std::size_t size) { return size < 256 ? size : 256; }

// The strings of one result, each text made once per call. The thousands of
// objects of `versions` share a dozen member names, most script names, and
// many values (the package's name and description, the maintainers, the
// scripts), and a string made again costs the host an allocation and its
// collector a copy. Strings are immutable, so sharing one is not visible;
// objects are never shared.
class Strings {
 public:
  explicit Strings(napi_env env) : env_(env) { take(); }
  // Texts numbered by `ids` are found by their number.
  Strings(napi_env env, const package::TextIds& ids) : env_(env) {
    take();
    by_id_.assign(ids.size(), nullptr);
  }
  ~Strings() { give_back(); }
  Strings(const Strings&) = delete;
  Strings& operator=(const Strings&) = delete;
  // Member `field` of a record (numbered across all records, see
  // field_number): found by that number; made once per address of the
  // name, the descriptions' literal, which records may share.
  Fail set(napi_value object, std::size_t field, std::string_view name, napi_value value) {
    napi_value& key = by_field_[field];
    if (!key) {
      for (const auto& made : made_) {
        if (made.first == name.data()) {
          key = made.second;
          break;
        }
      }
      if (!key) {
        PKGDOC_TRY(make_key(env_, name, &key));
        made_.emplace_back(name.data(), key);
      }
    }
    return set_keyed(env_, object, name, key, value);
  }

  // A member named by the document, as a script's: by its text.
  Fail set_named(napi_value object, std::string_view name, napi_value value) {
    Slot& slot = find(keys_, name);
    if (!hit(slot, name)) {
      napi_value key = nullptr;
      PKGDOC_TRY(make_key(env_, name, &key));
      keep(slot, name, key);
    }
    return set_keyed(env_, object, name, slot.value, value);
  }

  // A string member: straight from the document's bytes; a text with
  // escapes is decoded into storage kept for the call.
  Fail text(const package::Text& text, napi_value* out) {
    if (text.id < by_id_.size()) {
      napi_value& made = by_id_[text.id];
      if (!made) {
        std::string scratch;
        PKGDOC_TRY(make_string(env_, text.decoded(scratch), &made));
      }
      *out = made;
      return nullptr;
    }
    if (!text.escaped) return this->text(text.raw(), out);
    decoded_.push_back(std::make_unique<std::string>());
    return this->text(text.decoded(*decoded_.back()), out);
  }

  // Lets a numbered text that reads as `name` take `string`, already made
  // for that name: a manifest's `version` is most often its own key.
  void share(const package::Text& text, std::string_view name, napi_value string) {
    if (text.id >= by_id_.size() || by_id_[text.id] || text.escaped || text.raw() != name) return;
    by_id_[text.id] = string;
  }

  // Asks for the bytes of a text that is still to be made, so that they
  // arrive while earlier records are made.
  void prefetch(const package::Text& text) const {
    if (text.id < by_id_.size() && !by_id_[text.id]) prefetch_span(text.quote, lead(text.length + 2));
  }

  // A string value: by its text.
  Fail text(std::string_view text, napi_value* out) {
    Slot& slot = find(values_, text);
    if (!hit(slot, text)) {
      PKGDOC_TRY(make_string(env_, text, out));
      keep(slot, text, *out);
    }
    *out = slot.value;
    return nullptr;
  }

 private:
  // One direct-mapped table each for keys and values: a text that lands on
  // a taken slot replaces it, so a table never grows, and one made again
  // costs only what it would have cost without the table.
  struct Slot {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint32_t hash = 0;
    napi_value value = nullptr;
  };
  static constexpr std::size_t kBits = 12;
  struct Table {
    std::vector<Slot> slots;
    bool ready = false;  // cleared for this call
  };

  Slot& find(Table& table, std::string_view text) {
    if (!table.ready) {
      table.slots.assign(std::size_t{1} << kBits, Slot{});
      table.ready = true;
    }
    last_hash_ = package::text_hash32(text);
    return table.slots[last_hash_ >> (32 - kBits)];
  }
  bool hit(const Slot& slot, std::string_view text) const {
    return slot.value && slot.hash == last_hash_ && slot.size == text.size() &&
           std::memcmp(slot.data, text.data(), text.size()) == 0;
  }
  void keep(Slot& slot, std::string_view text, napi_value value) {
    slot = {text.data(), text.size(), last_hash_, value};
  }

  napi_env env_;
  napi_value by_field_[kFields] = {};
  std::vector<std::pair<const char*, napi_value>> made_;
  // The tables of the last call on this thread, kept for the next: a
  // `versions` of thousands of manifests numbers tens of thousands of texts,
  // and storage of that size freed at the end of each call goes back to the
  // system, to be faulted in again page by page by the next. A call made
  // while another converts (a setter reached through a property store) gets
  // storage of its own. Numbers beyond kKeep bytes are not kept.
  struct Kept {
    std::vector<napi_value> by_id;
    std::vector<Slot> keys, values;
    bool busy = false;
  };
  static constexpr std::size_t kKeep = std::size_t{4} << 20;
  static Kept& kept() {
#ifdef __wasm__
    static Kept store;  // one thread, and no thread exit to free it at
#else
    static thread_local Kept store;
#endif
    return store;
  }
  void take() {
    Kept& store = kept();
    if (store.busy) return;
    store.busy = owner_ = true;
    by_id_.swap(store.by_id);
    keys_.slots.swap(store.keys);
    values_.slots.swap(store.values);
  }
  void give_back() {
    if (!owner_) return;
    Kept& store = kept();
    store.busy = false;
    if (by_id_.capacity() * sizeof(napi_value) > kKeep) return;
    by_id_.clear();
    by_id_.swap(store.by_id);
    keys_.slots.swap(store.keys);
    values_.slots.swap(store.values);
  }

  // The texts are the records' (which outlive the call's conversion).
  Table keys_;
  Table values_;
  bool owner_ = false;
  std::vector<std::unique_ptr<std::string>> decoded_;  // texts that stay where they are
  std::vector<napi_value> by_id_;
  std::uint32_t last_hash_ = 0;
};

}  // namespace pkgdoc::binding
