// Lookups in the records of a kept index, for picks from the indexed form:
// keys compared as bytes, a keyed hash made only once lookups would scan a
// list many times, and time entries found through their version's record.
#include <algorithm>

#include "../json/reader.h"
#include "indexed.h"
#include "ordered_map.h"
#include "pick.h"

namespace pkgdoc::package {

namespace {

constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
// A list this short is scanned at every lookup: that costs less than a hash.
constexpr std::size_t kScanned = 8;
// Lookups that scan a longer list before it is hashed. A pick by tag or
// version looks up one key, and its answer is looked up again.
constexpr unsigned kScans = 4;

// The place in [0, size) of `key`, each key got by `key_of`; npos for none.
// A key found twice sets `repeated`: the first place is returned.
template <class KeyOf>
std::size_t find_key(const KeyFinder& finder, std::size_t size, std::string_view key, const KeyOf& key_of,
                     bool& repeated) {
  if (finder.slots.empty() && (size <= kScanned || finder.scans < kScans)) {
    ++finder.scans;
    std::size_t found = IndexView::npos;
    // To the end, so that a key listed twice is noticed.
    for (std::size_t i = 0; i < size; ++i) {
      if (key_of(i) != key) continue;
      if (found != IndexView::npos) repeated = true;
      else found = i;
    }
    return found;
  }
  std::vector<std::uint32_t>& slots = finder.slots;
  if (slots.empty()) {
    std::size_t capacity = 16;
    while (capacity < size * 2) capacity *= 2;
    slots.assign(capacity, kEmpty);
    for (std::size_t i = 0; i < size; ++i) {
      const std::string_view k = key_of(i);
      for (std::size_t s = hash_key(k) & (capacity - 1);; s = (s + 1) & (capacity - 1)) {
        if (slots[s] == kEmpty) {
          slots[s] = static_cast<std::uint32_t>(i);
          break;
        }
        if (key_of(slots[s]) == k) {
          repeated = true;
          break;
        }
      }
    }
  }
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = hash_key(key) & mask;; s = (s + 1) & mask) {
    if (slots[s] == kEmpty) return IndexView::npos;
    if (key_of(slots[s]) == key) return slots[s];
  }
}

}  // namespace

bool IndexView::read_in(json::Span s) const {
  if (!loaded || loaded->empty()) return true;
  for (std::size_t b = s.start / block; b <= (s.end - 1) / block; ++b) {
    if (!(*loaded)[b]) return false;
  }
  return true;
}

namespace {
std::uint32_t load32(const Byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

IndexRecord IndexView::version(std::size_t i) const {
  const Byte* p = version_records + i * kRecordSize;
  IndexRecord r;
  r.key_begin = load32(p);
  r.value_begin = load32(p + 4);
  r.value_end = load32(p + 8);
  r.key_size = load32(p + 12);
  r.key_at = key_at(i);
  return r;
}

std::uint32_t IndexView::key_at(std::size_t i) const {
  const auto size_of = [&](std::size_t n) {
    return load32(version_records + n * kRecordSize + 12);
  };
  if (!key_at_.empty()) return key_at_[i];
  if (i == 0) next_key_ = 0, next_key_at_ = versions_text;
  if (i == next_key_) {
    const std::uint32_t at = next_key_at_;
    next_key_at_ += size_of(i);
    ++next_key_;
    return at;
  }
  key_at_.resize(version_count);
  std::uint32_t at = versions_text;
  for (std::size_t n = 0; n < version_count; ++n) key_at_[n] = at, at += size_of(n);
  return key_at_[i];
}

std::string_view IndexView::version_key(std::size_t i) const {
  const std::uint32_t size = load32(version_records + i * kRecordSize + 12);
  return {text + key_at(i), size};
}

Value IndexView::manifest(std::size_t i) const {
  const IndexRecord r = version(i);
  if (read_in({r.value_begin, r.value_end})) return value(r);
  if (stand_ins_.empty()) {
    stand_ins_.resize(std::size_t{version_count} * 2);
    for (std::size_t n = 0; n < stand_ins_.size(); n += 2) stand_ins_[n] = '{', stand_ins_[n + 1] = '}';
  }
  return {stand_ins_.data() + 2 * i, stand_ins_.data() + 2 * i + 2};
}

Value IndexView::time_value(json::Span s) const {
  if (!s.end) return {};
  if (!read_in(s)) {
    static const Byte kPasses[] = {'"', '"'};
    unread_times.push_back(s);
    return {kPasses, kPasses + 2};
  }
  const Value v = value(s);
  // Most are strings of printable ASCII, which need no more.
  bool plain = v.end - v.begin >= 2 && *v.begin == '"' && v.end[-1] == '"';
  for (const Byte* p = v.begin + 1; plain && p < v.end - 1; ++p) plain = *p >= 0x20 && *p < 0x7f && *p != '"' && *p != '\\';
  if (plain) return v;
  const json::Lookup check = json::validate_document(v.begin, v.end);
  if (!check.failed() && check.value_begin == v.begin && check.value_end == v.end) return v;
  if (!bad_time.end) bad_time = s;
  return {};
}

std::size_t IndexView::stand_in_of(Value v) const {
  if (stand_ins_.empty()) return npos;
  // Addresses as numbers: pointers into different objects do not compare.
  const auto at = reinterpret_cast<std::uintptr_t>(v.begin);
  const auto first = reinterpret_cast<std::uintptr_t>(stand_ins_.data());
  if (at < first || at >= first + stand_ins_.size()) return npos;
  return static_cast<std::size_t>(at - first) / 2;
}

std::size_t IndexView::find_version(std::string_view k) const {
  // A pick by tag finds its version and then that version's time.
  if (last_found_ != npos && last_key_ == k) return last_found_;
  // A scan reads the keys in order: their texts follow one another.
  std::size_t next = 0;
  std::uint32_t next_at = versions_text;
  std::string_view hit;  // the index's own text of the key found
  const auto key_of = [&](std::size_t i) -> std::string_view {
    const std::uint32_t size = load32(version_records + i * kRecordSize + 12);
    std::string_view key{text + next_at, size};
    if (i == next)
      next_at += size, ++next;
    else
      key = {text + key_at(i), size};
    if (key == k) hit = key;
    return key;
  };
  const std::size_t at = find_key(version_keys_, version_count, k, key_of, repeated_);
  if (at != npos) last_found_ = at, last_key_ = hit;
  return at;
}

json::Span IndexView::shared_time(std::size_t i) const {
  const auto entry = [&](std::size_t n, json::Span* span) {
    const Byte* p = time_records + n * kRecordSize;
    const std::uint32_t text_field = load32(p + 12);
    if (!(text_field & kSharedKey)) return std::size_t{npos};
    *span = {load32(p + 4), load32(p + 8)};
    return static_cast<std::size_t>(text_field & ~kSharedKey);
  };
  json::Span found, span;
  if (time_of_version_.empty() && time_scans_ < kScans) {
    ++time_scans_;
    // To the end: a version has one time entry, as it has one key.
    for (std::size_t n = 0; n < time_count; ++n) {
      if (entry(n, &span) != i) continue;
      if (found.end)
        repeated_ = true;
      else
        found = span;
    }
    return found;
  }
  if (time_of_version_.empty()) {
    time_of_version_.assign(version_count, {});
    // read_index checked every version number in these records.
    for (std::size_t n = 0; n < time_count; ++n) {
      const std::size_t v = entry(n, &span);
      if (v == npos) continue;
      if (time_of_version_[v].end)
        repeated_ = true;
      else
        time_of_version_[v] = span;
    }
  }
  return time_of_version_[i];
}

json::Span IndexView::version_time(std::size_t i) const {
  const json::Span shared = shared_time(i);
  if (own_times.empty()) return shared;
  // A writer gives a version's key to no other time record.
  const std::size_t own = find_key(
      own_time_keys_, own_times.size(), version_key(i),
      [&](std::size_t n) { return key(own_times[n]); }, repeated_);
  if (own == npos) return shared;
  if (shared.end) repeated_ = true;
  return {own_times[own].value_begin, own_times[own].value_end};
}

json::Span IndexView::find_time(std::string_view k) const {
  const std::size_t version = find_version(k);
  if (version != npos) return version_time(version);
  if (own_times.empty()) return {};
  const std::size_t own = find_key(own_time_keys_, own_times.size(), k,
                                   [&](std::size_t n) { return key(own_times[n]); }, repeated_);
  if (own == npos) return {};
  return {own_times[own].value_begin, own_times[own].value_end};
}

std::size_t IndexView::version_at(std::uint32_t value_begin) const {
  const auto value_begin_of = [&](std::size_t i) {
    return load32(version_records + i * kRecordSize + 4);
  };
  // Versions come in document order but where array-index keys come first.
  if (!versions_ascending && by_offset_.empty()) {
    by_offset_.resize(version_count);
    for (std::size_t i = 0; i < version_count; ++i) by_offset_[i] = static_cast<std::uint32_t>(i);
    std::sort(by_offset_.begin(), by_offset_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return value_begin_of(a) < value_begin_of(b);
    });
  }
  const auto begin_of = [&](std::size_t n) {
    return value_begin_of(versions_ascending ? n : by_offset_[n]);
  };
  std::size_t lo = 0, hi = version_count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (begin_of(mid) < value_begin) lo = mid + 1;
    else hi = mid;
  }
  if (lo == version_count || begin_of(lo) != value_begin) return npos;
  return versions_ascending ? lo : by_offset_[lo];
}

bool IndexView::unique() const {
  const auto key_of = [&](std::size_t i) { return version_key(i); };
  if (version_count <= kScanned) {
    // Each scan goes to the end, and so notices a key listed twice.
    for (std::size_t i = 0; i < version_count; ++i)
      (void)find_key(version_keys_, version_count, key_of(i), key_of, repeated_);
  } else if (version_count) {
    // Making the hash notices a key listed twice.
    version_keys_.scans = kScans;
    (void)find_key(version_keys_, version_count, key_of(0), key_of, repeated_);
  }
  return !repeated_;
}

std::size_t IndexView::footprint() const {
  return sizeof *this + (members.capacity() + own_times.capacity()) * sizeof(IndexRecord) +
         key_at_.capacity() * sizeof(std::uint32_t) +
         time_of_version_.capacity() * sizeof(json::Span) +
         (by_offset_.capacity() + version_keys_.slots.capacity() +
          own_time_keys_.slots.capacity()) *
             sizeof(std::uint32_t) +
         stand_ins_.capacity();
}

std::size_t PickIndex::indexed_count() const { return records->version_count; }
std::string_view PickIndex::indexed_key(std::size_t i) const { return records->version_key(i); }
Value PickIndex::indexed_value(std::size_t i) const { return records->manifest(i); }
Value PickIndex::indexed_find(std::string_view key) const {
  const std::size_t at = records->find_version(key);
  return at == IndexView::npos ? Value{} : indexed_value(at);
}
Value PickIndex::indexed_time(std::string_view key) const { return records->time_value(records->find_time(key)); }
Value PickIndex::indexed_time_of(std::size_t i) const { return records->time_value(records->version_time(i)); }

}  // namespace pkgdoc::package
