// A JSON value as JavaScript sees it once JSON.parse has built it: its
// truthiness, what String() gives, and its own enumerable properties in
// Object.keys() order (a member by name is walk.h's last_member). Every read
// a pick makes goes through these, so that the answer is the one
// JavaScript's coercions give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "ordered_map.h"

namespace pkgdoc::package {

// The number JSON.parse makes of a number's text.
double js_number_of(Value number);
// Number.prototype.toString of `n`.
void append_js_number_text(std::string& out, double n);

// JavaScript truthiness of a JSON value (absent: false).
bool truthy(Value value);
// The text of a string value; false for any other value.
bool string_of(Value value, std::string& out);
// String(value): "undefined" when absent, the shortest form of a number,
// "[object Object]" for objects, an array's elements joined by commas.
std::string js_string(Value value);

// Whether a property lookup of `key` on a plain object finds something
// inherited from Object.prototype (constructor, toString, __proto__...).
bool inherited_name(std::string_view key);
// A canonical array index: digits without a leading zero, below 2^32 - 1.
bool array_index(std::string_view key, std::uint64_t& n);

// Object property order over a map filled in assignment order: canonical
// array indices first, ascending, then the other keys as they came.
template <class V>
void js_order(OrderedMap<V>& map) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> indices;
  std::vector<std::uint32_t> order;
  std::uint64_t n = 0;
  for (std::uint32_t i = 0; i < map.size(); ++i) {
    if (array_index(map.key(map.entries()[i]), n)) indices.push_back({n, i});
  }
  if (indices.empty()) return;
  std::sort(indices.begin(), indices.end());
  for (const auto& index : indices) order.push_back(index.second);
  for (std::uint32_t i = 0; i < map.size(); ++i) {
    if (!array_index(map.key(map.entries()[i]), n)) order.push_back(i);
  }
  map.reorder(order);
}

// The own enumerable properties of a value, as Object.entries() lists them:
// an object's members with canonical array indices first, ascending, then
// the other names in the order first seen (a repeated name keeps its first
// place and its last value); an array's elements by index; a string's
// UTF-16 units by index; nothing for other values. Looked up by a keyed
// hash, so crafted keys cost no more than others.
class Entries {
 public:
  Entries() = default;
  Entries(const Entries&) = delete;  // large, and never needed twice
  Entries& operator=(const Entries&) = delete;
  // For an object, `value` may end anywhere past its closing brace; returns
  // one past that brace (null when not an object, or read short).
  const Byte* read(Value value);
  std::size_t size() const { return map_.size(); }
  std::string_view key(std::size_t i) const { return map_.key(map_.entries()[i]); }
  Value value(std::size_t i) const { return map_.entries()[i].value; }
  // The value of `key`, absent when there is none.
  Value find(std::string_view key) const;
  const OrderedMap<Value>& map() const { return map_; }
  // The place of `key` in Object.keys() order, or size() when there is none.
  std::size_t place_of(std::string_view key) const {
    const std::size_t at = map_.index_of(key);
    return at == OrderedMap<Value>::npos ? size() : at;
  }
  // Empties it, for add().
  void clear() {
    map_.clear();
    units_.clear();
    complete_ = true;
  }
  // Room for `count` entries whose keys are `key_bytes` long together: one
  // allocation each for keys, entries and table, none while adding.
  void reserve(std::size_t count, std::size_t key_bytes) { map_.reserve(count, key_bytes); }
  // Appends an object's member to a list built in Object.keys() order;
  // false when the key is there already.
  bool add(std::string_view key, Value value) { return map_.insert(key, value).second; }
  // False when an array or a string had more elements or units than are
  // read (kMaxListed): a text of a few bytes each would cost a hundred
  // times its size as keys, values and the list of keys an error holds.
  bool complete() const { return complete_; }
  static constexpr std::size_t kMaxListed = std::size_t{1} << 24;
  // The heap bytes it holds, for reporting to the engine.
  std::size_t footprint() const { return map_.footprint() + units_.capacity(); }

 private:
  void read_array(Value array);
  void read_string(Value string);
  OrderedMap<Value> map_;
  std::vector<Byte> units_;  // a string's units, each as the JSON text of a string
  bool complete_ = true;
};

// Truthiness of value[key] for the value `entries` read: its own property,
// else what every object inherits (a function, truthy).
inline bool truthy_property(const Entries& entries, std::string_view key) {
  const Value own = entries.find(key);
  return own.present() ? truthy(own) : inherited_name(key);
}

}  // namespace pkgdoc::package
