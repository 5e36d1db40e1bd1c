// The indexed form's index: writing it from a validated document, and
// checking one read back (its footer, checksum and every span) before a
// Package trusts it. The layout is described in docs/indexed-format.md.
#include "indexed.h"

#include <algorithm>
#include <cstring>

#include "../json/cursor.h"
#include "pick.h"

namespace pkgdoc::package {

namespace {

constexpr Byte kMagic[8] = {'P', 'K', 'G', 'D', 'O', 'C', 'I', 'X'};

std::uint64_t load64(const Byte* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t load32(const Byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void put32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                         static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
  out.append(bytes, 4);
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

constexpr std::uint64_t kP1 = 11400714785074694791ULL, kP2 = 14029467366897019727ULL,
                        kP3 = 1609587929392839161ULL, kP4 = 9650029242287828579ULL,
                        kP5 = 2870177450012600261ULL;
std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
std::uint64_t round64(std::uint64_t acc, std::uint64_t input) {
  return rotl(acc + input * kP2, 31) * kP1;
}
std::uint64_t merge64(std::uint64_t acc, std::uint64_t v) { return (acc ^ round64(0, v)) * kP1 + kP4; }

// The opening quote of the key whose closing quote is at `last`: inside a
// key a quote is always escaped, so the first unescaped one before it.
const Byte* key_start(const Byte* begin, const Byte* last) {
  for (const Byte* p = last; p > begin;) {
    --p;
    if (*p != '"') continue;
    std::size_t slashes = 0;
    for (const Byte* q = p; q > begin && q[-1] == '\\'; --q) ++slashes;
    if (slashes % 2 == 0) return p;
  }
  return nullptr;
}

// The opening quote of the key before the value at `value`: back over
// whitespace, a colon and whitespace to the closing quote, then to the
// opening one.
bool key_before(const Byte* section, const Byte* value, std::uint32_t* key_begin) {
  const Byte* p = value;
  auto space = [](Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (p > section && space(p[-1])) --p;
  if (p == section || p[-1] != ':') return false;
  --p;
  while (p > section && space(p[-1])) --p;
  if (p == section || p[-1] != '"') return false;
  const Byte* open = key_start(section, p - 1);
  if (!open) return false;
  *key_begin = static_cast<std::uint32_t>(open - section);
  return true;
}

void put_record(std::string& records, const IndexRecord& r, std::uint32_t text) {
  put32(records, r.key_begin);
  put32(records, r.value_begin);
  put32(records, r.value_end);
  put32(records, text);
}

// The records of a list of entries; a key that a version has already is
// written as a reference to that version's record.
bool put_entries(const Entries& entries, const Byte* section, const Entries* shared,
                 std::string& records, std::string& strings) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view key = entries.key(i);
    const Value value = entries.value(i);
    IndexRecord r;
    if (!key_before(section, value.begin, &r.key_begin)) return false;
    r.value_begin = static_cast<std::uint32_t>(value.begin - section);
    r.value_end = static_cast<std::uint32_t>(value.end - section);
    const std::size_t at = shared ? shared->place_of(key) : 0;
    if (shared && at < shared->size()) {
      put_record(records, r, kSharedKey | static_cast<std::uint32_t>(at));
      continue;
    }
    put_record(records, r, static_cast<std::uint32_t>(key.size()));
    strings += key;
  }
  return true;
}

// One past the closing quote of the key that opens at `key`, before `limit`.
const Byte* key_end(const Byte* key, const Byte* limit) {
  for (const Byte* p = key + 1; p < limit; ++p) {
    if (*p == '\\') {
      ++p;
      continue;
    }
    if (*p == '"') return p + 1;
  }
  return nullptr;
}

bool space_only(const Byte* p, const Byte* end) {
  for (; p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

// Whether [p, end) holds only whitespace, and one comma when `comma`.
bool gap_only(const Byte* p, const Byte* end, bool comma) {
  for (; p < end; ++p) {
    if (*p == ',' && comma) {
      comma = false;
      continue;
    }
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return !comma;
}

// Spans of one list: each inside [lo, hi), its key before its value, and
// no two overlapping (checked in offset order).
bool spans_fit(const std::vector<IndexRecord>& list, std::uint32_t lo, std::uint32_t hi) {
  bool ascending = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const IndexRecord& r = list[i];
    // A key's text is never longer than its JSON, quotes and colon left out.
    if (r.key_begin < lo || r.key_begin >= r.value_begin || r.value_begin >= r.value_end ||
        r.value_end > hi || r.key_size + 3 > r.value_begin - r.key_begin)
      return false;
    if (i && r.key_begin < list[i - 1].value_end) ascending = false;
  }
  if (ascending) return true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
  for (const IndexRecord& r : list) order.push_back({r.key_begin, r.value_end});
  std::sort(order.begin(), order.end());
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i].first < order[i - 1].second) return false;
  }
  return true;
}

}  // namespace

std::uint64_t xxh64(const Byte* p, std::size_t size) {
  const Byte* const end = p + size;
  std::uint64_t h;
  if (size >= 32) {
    std::uint64_t v1 = kP1 + kP2, v2 = kP2, v3 = 0, v4 = 0 - kP1;
    for (; end - p >= 32; p += 32) {
      v1 = round64(v1, load64(p));
      v2 = round64(v2, load64(p + 8));
      v3 = round64(v3, load64(p + 16));
      v4 = round64(v4, load64(p + 24));
    }
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = merge64(merge64(merge64(merge64(h, v1), v2), v3), v4);
  } else {
    h = kP5;
  }
  h += static_cast<std::uint64_t>(size);
  for (; end - p >= 8; p += 8) h = rotl(h ^ round64(0, load64(p)), 27) * kP1 + kP4;
  if (end - p >= 4) {
    h = rotl(h ^ (static_cast<std::uint64_t>(load32(p)) * kP1), 23) * kP2 + kP3;
    p += 4;
  }
  for (; p < end; ++p) h = rotl(h ^ (*p * kP5), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

bool listable(Value value) {
  if (!value.present()) return true;
  if (*value.begin == '"') return value.end - value.begin == 2;
  if (*value.begin != '[') return true;
  return space_only(value.begin + 1, value.end - 1) && value.end[-1] == ']';
}

const char* write_index(const Byte* section, std::size_t size, const Value& doc, std::string& out) {
  static const char* const kTooLarge = "The indexed form of this document would be 4 GiB or more";
  PickIndex pick;
  pick.doc.read(doc, &pick.versions);
  if (!listable(pick.doc.versions) || !listable(pick.doc.time))
    return "The indexed form cannot hold this document: its versions or time is an array or a "
           "string, whose entries are no members an index could list";
  Entries time;
  if (truthy(pick.doc.time)) time.read(pick.doc.time);

  std::string records, strings;
  std::uint32_t members = 0;
  // A member the walk passes over (its name does not decode) leaves more
  // than a comma between two it lists.
  bool unlisted = false;
  const Byte* previous = doc.begin + 1;
  json::ValidatedCursor walk = json::ValidatedCursor::members(doc.begin, doc.end);
  while (walk.next()) {
    IndexRecord r;
    const Byte* open = key_start(doc.begin, walk.name_last());
    if (!open) return kTooLarge;
    unlisted = unlisted || !gap_only(previous, open, members != 0);
    r.key_begin = static_cast<std::uint32_t>(open - section);
    // The versions were skimmed once already: pass over them at once.
    if (walk.value_begin() == pick.doc.versions.begin) walk.value_read(pick.doc.versions.end);
    const Byte* end = walk.value_end();
    if (!end) return kTooLarge;
    r.value_begin = static_cast<std::uint32_t>(walk.value_begin() - section);
    r.value_end = static_cast<std::uint32_t>(end - section);
    put_record(records, r, static_cast<std::uint32_t>(walk.name().size()));
    strings += walk.name();
    previous = end;
    ++members;
  }
  if (walk.close()) unlisted = unlisted || !gap_only(previous, walk.close(), false);
  if (!put_entries(pick.versions, section, nullptr, records, strings) ||
      !put_entries(time, section, &pick.versions, records, strings))
    return kTooLarge;

  std::string index;
  put32(index, static_cast<std::uint32_t>(doc.begin - section));
  put32(index, static_cast<std::uint32_t>(doc.end - section));
  put32(index, members);
  put32(index, static_cast<std::uint32_t>(pick.versions.size()));
  put32(index, static_cast<std::uint32_t>(time.size()));
  put32(index, static_cast<std::uint32_t>(strings.size()));
  index += records;
  index += strings;
  if (static_cast<std::uint64_t>(size) + index.size() + kFooterSize >= (1ULL << 32)) return kTooLarge;
  const std::uint64_t checksum = xxh64(reinterpret_cast<const Byte*>(index.data()), index.size());
  out += index;
  out.append(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
  put32(out, kIndexedFormat);
  put32(out, static_cast<std::uint32_t>(index.size()));
  put32(out, static_cast<std::uint32_t>(size));
  put32(out, unlisted ? kUnlistedMembers : 0);
  put64(out, checksum);
  return nullptr;
}

bool has_footer_magic(const Byte* footer) { return std::memcmp(footer, kMagic, sizeof kMagic) == 0; }

const char* read_footer(const Byte* footer, std::uint64_t total, Footer* out) {
  if (total < kFooterSize || !has_footer_magic(footer))
    return "Not an indexed document: it does not end in an index footer";
  const std::uint32_t format = load32(footer + 8);
  if (format > kIndexedFormat)
    return "The indexed document has a newer format than this pkgdoc reads: index the JSON "
           "document again, or update pkgdoc";
  out->index_size = load32(footer + 12);
  out->section_size = load32(footer + 16);
  out->checksum = load64(footer + 24);
  out->flags = load32(footer + 20);
  if (format != kIndexedFormat || (out->flags & ~kUnlistedMembers) != 0 ||
      static_cast<std::uint64_t>(out->index_size) + out->section_size + kFooterSize != total ||
      out->index_size < kIndexHeaderSize)
    return "The indexed document is damaged: its footer does not describe it";
  return nullptr;
}

namespace {

// A record as the index holds it; its text field is put in `text_at` and
// `key_size`, or, for a reference to a version record, `shared`.
struct RawRecord {
  IndexRecord r;
  std::uint32_t shared = IndexView::kNone;
};
bool read_record(const Byte* p, bool time, std::uint64_t text_size, std::uint32_t& text_at, RawRecord* out) {
  out->r.key_begin = load32(p);
  out->r.value_begin = load32(p + 4);
  out->r.value_end = load32(p + 8);
  const std::uint32_t text_field = load32(p + 12);
  out->shared = IndexView::kNone;
  if (time && (text_field & kSharedKey)) {
    out->shared = text_field & ~kSharedKey;
    return true;
  }
  if (text_field > text_size - text_at) return false;
  out->r.key_at = text_at;
  out->r.key_size = text_field;
  text_at += text_field;
  return true;
}

}  // namespace

const char* read_index(const Byte* index, const Footer& footer, IndexView* out) {
  static const char* const kDamaged = "The indexed document is damaged: its index does not check";
  if (xxh64(index, footer.index_size) != footer.checksum) return kDamaged;
  IndexView& view = *out;
  view = IndexView{};
  view.section = index - footer.section_size;
  view.section_size = footer.section_size;
  view.doc_begin = load32(index);
  view.doc_end = load32(index + 4);
  const std::uint64_t counts[3] = {load32(index + 8), load32(index + 12), load32(index + 16)};
  const std::uint64_t text_size = load32(index + 20);
  const std::uint64_t records = counts[0] + counts[1] + counts[2];
  if (view.doc_begin >= view.doc_end || view.doc_end > view.section_size ||
      kIndexHeaderSize + records * kRecordSize + text_size != footer.index_size)
    return kDamaged;
  const Byte* p = index + kIndexHeaderSize;
  // The key texts are read where they are: the caller's buffer holds them,
  // as it holds the document, and every offset kept here is checked below.
  view.text = reinterpret_cast<const char*>(p + records * kRecordSize);
  std::uint32_t text_at = 0;
  RawRecord raw;
  // The counts fit the index checked above, which is in memory.
  std::vector<IndexRecord>* lists[2] = {&view.members, &view.versions};
  for (int l = 0; l < 2; ++l) {
    lists[l]->resize(static_cast<std::size_t>(counts[l]));
    for (IndexRecord& r : *lists[l]) {
      if (!read_record(p, false, text_size, text_at, &raw)) return kDamaged;
      r = raw.r;
      p += kRecordSize;
    }
  }
  for (std::size_t i = 1; i < view.versions.size(); ++i) {
    if (view.versions[i].value_begin < view.versions[i - 1].value_begin) view.versions_ascending = false;
  }
  if (!spans_fit(view.members, view.doc_begin + 1, view.doc_end - 1)) return kDamaged;
  // The versions and time lie in the last member of each name, as a
  // JSON.parse of the document holds them.
  const IndexRecord* parent[2] = {nullptr, nullptr};
  for (const IndexRecord& r : view.members) {
    if (view.key(r) == "versions") parent[0] = &r;
    if (view.key(r) == "time") parent[1] = &r;
  }
  if (!view.versions.empty() &&
      (!parent[0] || !spans_fit(view.versions, parent[0]->value_begin + 1, parent[0]->value_end - 1)))
    return kDamaged;
  // Time records are not kept: a version's is found through the version,
  // and only the few with keys of their own are listed.
  view.time_count = static_cast<std::uint32_t>(counts[2]);
  if (counts[2] && !parent[1]) return kDamaged;
  const std::uint32_t lo = parent[1] ? parent[1]->value_begin + 1 : 0;
  const std::uint32_t hi = parent[1] ? parent[1]->value_end - 1 : 0;
  std::vector<IndexRecord> spans;  // for the overlap check, made where the records are out of order
  std::uint32_t last_end = 0;
  bool ascending = true;
  for (std::uint64_t i = 0; i < counts[2]; ++i, p += kRecordSize) {
    if (!read_record(p, true, text_size, text_at, &raw)) return kDamaged;
    IndexRecord& r = raw.r;
    if (raw.shared != IndexView::kNone) {
      if (raw.shared >= view.versions.size()) return kDamaged;
      r.key_at = view.versions[raw.shared].key_at;
      r.key_size = view.versions[raw.shared].key_size;
    }
    if (r.key_begin < lo || r.key_begin >= r.value_begin || r.value_begin >= r.value_end || r.value_end > hi ||
        r.key_size + 3 > r.value_begin - r.key_begin)
      return kDamaged;
    if (ascending && i && r.key_begin < last_end) {
      ascending = false;
      // Sorted below with those read so far, which are read again.
      const Byte* q = index + kIndexHeaderSize + (counts[0] + counts[1]) * kRecordSize;
      std::uint32_t ignored = 0;
      for (std::uint64_t k = 0; k < i; ++k, q += kRecordSize) {
        RawRecord before;
        (void)read_record(q, true, ~std::uint64_t{0}, ignored, &before);
        spans.push_back(before.r);
      }
    }
    if (!ascending) spans.push_back(r);
    last_end = r.value_end;
    if (raw.shared == IndexView::kNone) {
      view.own_times.push_back(r);
      continue;
    }
    if (view.time_of_version.empty()) view.time_of_version.assign(view.versions.size(), {});
    // A version has one time entry, as it has one key.
    json::Span& slot = view.time_of_version[raw.shared];
    if (slot.end) return kDamaged;
    slot = {r.value_begin, r.value_end};
  }
  if (!ascending && !spans_fit(spans, lo, hi)) return kDamaged;
  if (text_at != text_size) return kDamaged;
  return nullptr;
}

const char* pick_index_of(const IndexView& view, const Byte* section, PickIndex* out) {
  Packument& doc = out->doc;
  doc = Packument{};
  doc.is_object = section[view.doc_begin] == '{';
  for (const IndexRecord& r : view.members) {
    if (Value* slot = doc.slot(view.key(r))) *slot = {section + r.value_begin, section + r.value_end};
  }
  out->versions.clear();
  out->records = &view;
  out->reset_keys();
  return nullptr;
}

bool record_holds(const IndexView& view, const IndexRecord& r) {
  const Byte* key = view.section + r.key_begin;
  const Byte* value = view.section + r.value_begin;
  const Byte* end = key_end(key, value);
  if (*key != '"' || !end) return false;
  std::string scratch;
  std::string_view text;
  if (!json::string_text(key, end, scratch, text) || text != view.key(r)) return false;
  const Byte* p = end;
  while (p < value && *p != ':') ++p;
  return p < value && space_only(end, p) && space_only(p + 1, value);
}

bool members_hold(const IndexView& view, const Byte* section) {
  const Byte* p = section + view.doc_begin;
  const Byte* const end = section + view.doc_end;
  if (*p != '{') return view.members.empty();
  auto space = [&] {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  };
  ++p;
  for (std::size_t i = 0; i < view.members.size(); ++i) {
    const IndexRecord& r = view.members[i];
    space();
    if (i) {
      if (p == end || *p != ',') return false;
      ++p;
      space();
    }
    if (p != section + r.key_begin || !record_holds(view, r)) return false;
    p = section + r.value_end;
  }
  space();
  return p + 1 == end && *p == '}';
}

}  // namespace pkgdoc::package
