// A string-keyed hash map that remembers first-insertion order. A key put
// again replaces its value in place, so maps built from JSON members come out
// in document order with the later duplicate's value. Keys are hashed with a
// keyed hash seeded once per process, so crafted keys cannot make lookups
// quadratic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../json/span.h"

namespace pkgdoc::package {

// SipHash-1-3 under the per-process key.
std::uint64_t hash_key(std::string_view key);

// Copies `from` into the empty `to` at its size. Grown by resize, whose
// length check the runtime the module may need already has (reserve's would
// need a newer one).
template <class T>
void copy_exact(std::vector<T>& to, const std::vector<T>& from) {
  to.resize(from.size());
  std::copy(from.begin(), from.end(), to.begin());
}

// A small map is searched in order, as most (a manifest's scripts) are a
// dozen entries or fewer: its keys are hashed and indexed only when it grows
// past that, or is reserved for more.
template <class V>
class OrderedMap {
 public:
  struct Entry {
    std::uint32_t key_offset;
    std::uint32_t key_length;
    std::uint32_t hash;  // its low bits once indexed, kept so that growing never hashes a key again
    V value;
  };

  OrderedMap() = default;
  // A copy at its size.
  OrderedMap(const OrderedMap& other) : bytes_(other.bytes_) {
    copy_exact(entries_, other.entries_);
    copy_exact(slots_, other.slots_);
  }
  OrderedMap(OrderedMap&&) = default;
  OrderedMap& operator=(OrderedMap&&) = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Empty, its room kept.
  void clear() {
    entries_.clear();
    bytes_.clear();
    slots_.clear();
  }

  std::string_view key(const Entry& entry) const { return bytes(entry.key_offset, entry.key_length); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Keeps `data` in the buffer of the keys, where bytes() finds it by the
  // offset returned: values of texts cost no allocation of their own.
  std::uint32_t append(std::string_view data) {
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    bytes_.append(data.data(), data.size());
    return offset;
  }
  std::string_view bytes(std::uint32_t offset, std::uint32_t length) const {
    return std::string_view(bytes_.data() + offset, length);
  }

  // Room for `count` entries in all, and `key_bytes` more bytes of keys.
  void reserve(std::size_t count, std::size_t key_bytes = 0) {
    bytes_.reserve(bytes_.size() + key_bytes);
    entries_.reserve(count);
    if (count > kLinear && count * 2 > slots_.size()) rehash(capacity_for(count));
  }

  // Inserts `key`, or replaces the value of the entry already under it: the
  // index of its entry in entries().
  std::size_t put(std::string_view key, V value) {
    const Probe at = probe(key);
    if (at.index != npos) {
      entries_[at.index].value = std::move(value);
      return at.index;
    }
    return add(at, key, std::move(value));
  }

  // The index in entries() of the entry under `key`, made with `value` when
  // there is none, and whether it was made.
  std::pair<std::size_t, bool> insert(std::string_view key, V value) {
    return insert(key, hash_of(key), std::move(value));
  }
  // Likewise with the key's hash_of() worked out before.
  std::pair<std::size_t, bool> insert(std::string_view key, std::uint32_t hash, V value) {
    const Probe at = probe(key, hash);
    if (at.index != npos) return {at.index, false};
    return {add(at, key, std::move(value)), true};
  }

  // The hash the map takes of `key`. Worked out ahead, it lets prefetch()
  // fetch the key's place in the table while the caller does other work.
  static std::uint32_t hash_of(std::string_view key) {
    return static_cast<std::uint32_t>(hash_key(key));
  }
  void prefetch(std::uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  V& value(std::size_t index) { return entries_[index].value; }

  // Puts the entries in the order given (each index of entries() once):
  // they are then listed in that order, and every key finds its value.
  void reorder(const std::vector<std::uint32_t>& order) {
    std::vector<Entry> moved;
    for (std::uint32_t n : order) moved.push_back(std::move(entries_[n]));
    entries_ = std::move(moved);
    if (!slots_.empty()) rehash(slots_.size());
  }

  // The index of the entry under `key` in entries(), or npos.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t index_of(std::string_view key) const {
    if (slots_.empty()) return scan(key);
    std::size_t mask = slots_.size() - 1;
    const auto hash = static_cast<std::uint32_t>(hash_key(key));
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      std::uint32_t slot = slots_[i];
      if (slot == kEmpty) return npos;
      if (entries_[slot].hash == hash && this->key(entries_[slot]) == key) return slot;
    }
  }
  const V* find(std::string_view key) const {
    std::size_t index = index_of(key);
    return index == npos ? nullptr : &entries_[index].value;
  }
  // The heap bytes the map holds, for reporting to the engine.
  std::size_t footprint() const {
    return entries_.capacity() * sizeof(Entry) + bytes_.capacity() + slots_.capacity() * sizeof(std::uint32_t);
  }
  // The slots a lookup of `key` reads (entries, when searched in order):
  // the work the tests count.
  std::size_t probes(std::string_view key) const {
    if (slots_.empty()) return entries_.size();
    const std::size_t mask = slots_.size() - 1;
    std::size_t n = 1;
    for (std::size_t i = hash_of(key) & mask;; i = (i + 1) & mask, ++n) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty || this->key(entries_[slot]) == key) return n;
    }
  }

 private:
  static constexpr std::size_t kLinear = 12;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  // Whether one more entry still leaves the map searched in order.
  bool linear() const { return slots_.empty() && entries_.size() < kLinear; }

  std::size_t scan(std::string_view key) const {
    for (std::size_t n = 0; n < entries_.size(); ++n) {
      const Entry& entry = entries_[n];
      if (entry.key_length == key.size() &&
          std::memcmp(bytes_.data() + entry.key_offset, key.data(), key.size()) == 0)
        return n;
    }
    return npos;
  }

  // Where `key` is, or the empty slot where it would go (the table grown
  // first to take one more entry).
  struct Probe {
    std::size_t index;  // its entry, or npos
    std::size_t slot;
    std::uint32_t hash;
  };
  Probe probe(std::string_view key) {
    if (linear()) return {scan(key), 0, 0};  // hashed if the map is ever indexed
    return probe(key, hash_of(key));
  }
  Probe probe(std::string_view key, std::uint32_t hash) {
    if (linear()) return {scan(key), 0, hash};
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(capacity_for(entries_.size() + 1));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) return {npos, i, hash};
      if (entries_[slot].hash == hash && this->key(entries_[slot]) == key) return {slot, i, hash};
    }
  }
  std::size_t add(const Probe& at, std::string_view key, V value) {
    const std::size_t index = entries_.size();
    if (!slots_.empty()) slots_[at.slot] = static_cast<std::uint32_t>(index);
    const std::uint32_t offset = append(key);
    entries_.push_back({offset, static_cast<std::uint32_t>(key.size()), at.hash, std::move(value)});
    return index;
  }

  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    return capacity;
  }

  // A map searched in order until now has its keys hashed first.
  void rehash(std::size_t capacity) {
    const bool hashed = !slots_.empty();
    slots_.assign(capacity, kEmpty);
    std::size_t mask = capacity - 1;
    for (std::uint32_t n = 0; n < entries_.size(); ++n) {
      Entry& entry = entries_[n];
      if (!hashed) entry.hash = hash_of(key(entry));
      std::size_t i = entry.hash & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = n;
    }
  }

  std::string bytes_;  // the keys, and what the owner keeps beside them
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
};

// A map of texts (tags, dates, scripts). Keys and texts share one buffer, so
// a map of thousands of entries costs a few allocations; a replaced text
// stays in the buffer unused; each text is a json::Span of the buffer.
class TextMap {
 public:
  using Entry = OrderedMap<json::Span>::Entry;
  static constexpr std::size_t npos = OrderedMap<json::Span>::npos;

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const std::vector<Entry>& entries() const { return map_.entries(); }
  // Empty, its room kept.
  void clear() { map_.clear(); }
  std::string_view key(const Entry& entry) const { return map_.key(entry); }
  std::string_view value(const Entry& entry) const {
    return map_.bytes(entry.value.start, entry.value.end - entry.value.start);
  }

  void put(std::string_view key, std::string_view text) {
    const std::uint32_t offset = map_.append(text);
    map_.put(key, {offset, offset + static_cast<std::uint32_t>(text.size())});
  }

  std::size_t index_of(std::string_view key) const { return map_.index_of(key); }

 private:
  OrderedMap<json::Span> map_;
};

// Names copied side by side as they are read: going over them again later
// touches a few cache lines, where views of a large document would miss the
// cache at nearly every name. Also what a reader thread hands names over in.
class KeyList {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i ? ends_[i - 1] : 0;
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  // The text is shorter than 4 GiB, and so are its names together.
  void push_back(std::string_view key) {
    bytes_.append(key.data(), key.size());
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace pkgdoc::package
