#include "packument.h"

#include <algorithm>

#include "../json/cursor.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

bool truthy(Value v) {
  if (!v.begin) return false;
  switch (*v.begin) {
    case 'f': case 'n': return false;
    case '"': return v.end - v.begin > 2;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      // Zero is falsy whatever its spelling (-0, 0.0, 0e5).
      for (const Byte* p = v.begin; p < v.end && *p != 'e' && *p != 'E'; ++p) {
        if (*p >= '1' && *p <= '9') return true;
      }
      return false;
    default: return true;
  }
}

bool string_of(Value v, std::string& out) {
  if (!v.is_string()) return false;
  std::string_view text;
  out.clear();
  if (!json::string_text(v.begin, v.end, out, text)) return false;
  if (text.data() != out.data()) out.assign(text);
  return true;
}

Value member(Value object, std::string_view name) {
  Value found;
  if (!object.is_object()) return found;
  ValidatedCursor members = ValidatedCursor::members(object.begin, object.end);
  while (members.next()) {
    if (members.name() != name) continue;
    // Bytes changed since they were checked can end a value early.
    const Byte* end = members.value_end();
    if (!end) return Value{};
    found = {members.value_begin(), end};
  }
  return found;
}

std::string template_text(Value v) {
  if (!v.begin) return "undefined";
  std::string text;
  if (string_of(v, text)) return text;
  if (*v.begin == '{') return "[object Object]";
  return std::string(reinterpret_cast<const char*>(v.begin), static_cast<std::size_t>(v.end - v.begin));
}

namespace {

// A canonical array index: digits without a leading zero, below 2^32 - 1.
bool array_index(std::string_view key, std::uint64_t& n) {
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return false;
  n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n < 4294967295ULL;
}

// Object property order over a list of assignments (each later value of a
// key replaces the earlier one in place).
template <class Item, class Key>
void js_order(std::vector<Item>& items, Key key) {
  std::vector<std::pair<std::uint64_t, std::size_t>> indices;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::uint64_t n = 0;
    if (array_index(key(items[i]), n)) indices.push_back({n, i});
  }
  if (indices.empty()) return;
  std::sort(indices.begin(), indices.end());
  // Grown one by one, as everywhere in the module: a sized allocation
  // would call into a newer C++ runtime than the binaries may require.
  std::vector<Item> ordered;
  std::vector<std::uint8_t> moved;
  for (std::size_t i = 0; i < items.size(); ++i) moved.push_back(0);
  for (auto& [n, i] : indices) {
    ordered.push_back(std::move(items[i]));
    moved[i] = 1;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!moved[i]) ordered.push_back(std::move(items[i]));
  }
  items = std::move(ordered);
}

}  // namespace

std::size_t Entries::slot_of(std::string_view key) const {
  // FNV-1a; the slot holding `key`, or the empty one where it would go.
  std::uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    if (!slots_[i] || list_[slots_[i] - 1].key == key) return i;
  }
}

void Entries::rehash(std::size_t size) {
  // Grown one by one, as everywhere in the module: a sized allocation
  // would call into a newer C++ runtime than the binaries may require.
  slots_.clear();
  for (std::size_t i = 0; i < size; ++i) slots_.push_back(0);
  for (std::size_t i = 0; i < list_.size(); ++i) slots_[slot_of(list_[i].key)] = static_cast<std::uint32_t>(i + 1);
}

const Byte* Entries::read(Value object) {
  list_.clear();
  rehash(16);
  if (!object.is_object()) return nullptr;
  ValidatedCursor members = ValidatedCursor::members(object.begin, object.end);
  bool indices = false;
  while (members.next()) {
    const Value value{members.value_begin(), members.value_end()};
    if (!value.end) break;  // bytes changed since they were checked
    const std::size_t slot = slot_of(members.name());
    // A repeated name keeps its first place and takes its last value.
    if (slots_[slot]) {
      list_[slots_[slot] - 1].value = value;
      continue;
    }
    std::uint64_t n = 0;
    indices = indices || array_index(members.name(), n);
    list_.push_back({std::string(members.name()), value});
    slots_[slot] = static_cast<std::uint32_t>(list_.size());
    if (list_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
  }
  if (indices) {
    js_order(list_, [](const Entry& e) -> std::string_view { return e.key; });
    rehash(slots_.size());
  }
  return members.close() ? members.close() + 1 : nullptr;
}

std::size_t Entries::place_of(std::string_view key) const {
  const std::uint32_t at = slots_.empty() ? 0 : slots_[slot_of(key)];
  return at ? at - 1 : list_.size();
}

void Entries::clear() {
  list_.clear();
  rehash(16);
}

bool Entries::add(std::string_view key, Value value) {
  if (slots_.empty()) rehash(16);
  const std::size_t slot = slot_of(key);
  if (slots_[slot]) return false;
  list_.push_back({std::string(key), value});
  slots_[slot] = static_cast<std::uint32_t>(list_.size());
  if (list_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
  return true;
}

Value Entries::find(std::string_view key) const {
  const std::uint32_t at = slots_.empty() ? 0 : slots_[slot_of(key)];
  return at ? list_[at - 1].value : Value{};
}

Value* Packument::slot(std::string_view n) {
  return n == "name"                 ? &name
         : n == "versions"           ? &versions
         : n == "dist-tags"          ? &dist_tags
         : n == "time"               ? &time
         : n == "stagedVersions"     ? &staged
         : n == "policyRestrictions" ? &policy
                                     : nullptr;
}

void Packument::read(const Document& doc, Entries* versions_out) {
  *this = Packument{};
  is_object = doc.begin < doc.end && *doc.begin == '{';
  ValidatedCursor members = ValidatedCursor::members(doc.begin, doc.end);
  while (members.next()) {
    const std::string_view n = members.name();
    if (versions_out && n == "versions") {
      versions.begin = members.value_begin();
      if (const Byte* end = versions_out->read({versions.begin, doc.end})) {
        members.value_read(end);
        versions.end = end;
      } else {
        versions.end = members.value_end();
      }
      if (!versions.end) versions = Value{};
      continue;
    }
    Value* slot = this->slot(n);
    if (!slot) continue;
    const Byte* end = members.value_end();
    if (!end) break;  // bytes changed since they were checked
    *slot = {members.value_begin(), end};
  }
}

bool inherited_name(std::string_view key) {
  static constexpr std::string_view kNames[] = {
      "constructor",      "__defineGetter__", "__defineSetter__", "hasOwnProperty",
      "__lookupGetter__", "__lookupSetter__", "isPrototypeOf",    "propertyIsEnumerable",
      "toString",         "valueOf",          "__proto__",        "toLocaleString"};
  for (std::string_view name : kNames) {
    if (key == name) return true;
  }
  return false;
}

namespace {

// path.posix.basename.
std::string_view basename(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// path.posix.join('/', p).slice(1).
std::string rooted(std::string_view p) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string_view part = p.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  if (!out.empty() && !p.empty() && p.back() == '/') out += '/';
  return out;
}

std::string replaced(std::string_view s, bool colons) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\' || (colons && c == ':')) c = '/';
  }
  return out;
}

}  // namespace

BinPlan plan_bin(Value manifest) {
  BinPlan plan;
  if (!manifest.is_object()) return plan;
  const Value bin = member(manifest, "bin");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Pairs orig;
  auto by_key = [](const std::pair<std::string, std::string>& e) -> std::string_view {
    return e.first;
  };
  // Assignments in order, then the order an object gives them.
  auto settle = [&](Pairs& pairs) {
    Pairs kept;
    for (auto& pair : pairs) {
      auto same = std::find_if(kept.begin(), kept.end(), [&](auto& k) { return k.first == pair.first; });
      if (same != kept.end()) {
        same->second = std::move(pair.second);
      } else {
        kept.push_back(std::move(pair));
      }
    }
    js_order(kept, by_key);
    pairs = std::move(kept);
  };
  std::string text;
  if (!truthy(bin)) {
    plan.kind = BinPlan::Kind::kDelete;
    return plan;
  }
  if (bin.is_string()) {
    const Value name = member(manifest, "name");
    if (!truthy(name)) {
      plan.kind = BinPlan::Kind::kDelete;
      return plan;
    }
    string_of(bin, text);
    orig.push_back({template_text(name), text});
  } else if (*bin.begin == '[') {
    json::ValidatedCursor elements = json::ValidatedCursor::elements(bin.begin, bin.end);
    while (elements.next()) {
      Value element{elements.value_begin(), elements.value_end()};
      if (!element.end) break;
      if (!string_of(element, text)) continue;
      orig.push_back({std::string(basename(text)), text});
    }
    settle(orig);
  } else if (*bin.begin == '{') {
    Entries entries;
    entries.read(bin);
    for (const auto& e : entries.list()) {
      // A path that is not a string is passed over.
      if (string_of(e.value, text)) orig.push_back({e.key, text});
    }
  } else {
    plan.kind = BinPlan::Kind::kDelete;
    return plan;
  }
  for (auto& [key, target] : orig) {
    std::string base = rooted(basename(replaced(key, true)));
    std::string path = rooted(replaced(target, false));
    if (base.empty() || path.empty()) continue;
    plan.entries.push_back({std::move(base), std::move(path)});
  }
  plan.kind = plan.entries.empty() ? BinPlan::Kind::kDelete : BinPlan::Kind::kSet;
  return plan;
}

}  // namespace pkgdoc::package
