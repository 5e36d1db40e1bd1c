// The parts of a registry document that picking a manifest reads, found in
// place: each read gives what JSON.parse of the document would hold there
// (the last of repeated names, keys in JavaScript's property order).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document.h"

namespace pkgdoc::package {

// Raw value text; null begin when absent.
struct Value {
  const Byte* begin = nullptr;
  const Byte* end = nullptr;
  bool present() const { return begin != nullptr; }
  bool is_object() const { return begin && *begin == '{'; }
  bool is_string() const { return begin && *begin == '"'; }
};

// JavaScript truthiness of a JSON value (absent: false).
bool truthy(Value value);
// The text of a string value; false for any other value.
bool string_of(Value value, std::string& out);
// The member `name` of an object value, the last of its repeats.
Value member(Value object, std::string_view name);
// What `${value}` gives for a JSON value, as far as one can tell without
// building it: the text of a string, "undefined" when absent, the raw text
// of numbers and literals, "[object Object]" for objects.
std::string template_text(Value value);

// The members of an object value in Object.keys() order: canonical array
// indices first, ascending, then the other names in the order first seen;
// a repeated name keeps its first place and its last value.
class Entries {
 public:
  struct Entry {
    std::string key;
    Value value;
  };
  Entries() = default;
  Entries(const Entries&) = delete;  // large, and never needed twice
  Entries& operator=(const Entries&) = delete;
  // Returns one past the object's closing brace (null when not an object).
  const Byte* read(Value object);
  const std::vector<Entry>& list() const { return list_; }
  std::size_t size() const { return list_.size(); }
  std::string_view key(std::size_t i) const { return list_[i].key; }
  Value value(std::size_t i) const { return list_[i].value; }
  // The value of `key`, absent when there is none.
  Value find(std::string_view key) const;
  // The place of `key` in the list, or size() when there is none.
  std::size_t place_of(std::string_view key) const;
  // Appends an entry to a list being built in Object.keys() order (after
  // clear()); false when the key is there already.
  bool add(std::string_view key, Value value);
  void clear();

 private:
  // Open addressing over list_: each slot holds a place in list_ plus one,
  // or 0; a power of two, at most half full.
  std::size_t slot_of(std::string_view key) const;
  void rehash(std::size_t size);
  std::vector<Entry> list_;
  std::vector<std::uint32_t> slots_;
};

// The top-level members picking reads.
struct Packument {
  bool is_object = false;
  Value name, versions, dist_tags, time, staged, policy;
  // With `versions_out`, the versions are read into it on the way, not
  // passed over first.
  void read(const Document& doc, Entries* versions_out = nullptr);
  // Where the top-level member `name` goes, or null for one not read.
  Value* slot(std::string_view name);
};

// Whether a property lookup of `key` on a plain object finds something
// inherited from Object.prototype (constructor, toString, __proto__...).
bool inherited_name(std::string_view key);

// The `bin` of a manifest as npm normalises it: removed, or an object of
// command names to paths relative to the package.
struct BinPlan {
  enum class Kind { kNone, kDelete, kSet } kind = Kind::kNone;
  std::vector<std::pair<std::string, std::string>> entries;  // kSet, in set order
};
BinPlan plan_bin(Value manifest);

}  // namespace pkgdoc::package
