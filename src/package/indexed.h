// The indexed form of a document: the bytes a Package was made from,
// unchanged, then an index of the spans picking reads, then a fixed footer
// from which a reader finds the index (docs/indexed-format.md). Writing the
// index, and checking one before anything in it is trusted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../json/span.h"
#include "document.h"
#include "js_value.h"

namespace pkgdoc::package {

struct PickIndex;

constexpr std::uint32_t kIndexedFormat = 1;
constexpr std::size_t kFooterSize = 32;
constexpr std::size_t kIndexHeaderSize = 24;
constexpr std::size_t kRecordSize = 16;
// A record's text field with this bit set names the key of the version
// record in its low bits instead of text of its own.
constexpr std::uint32_t kSharedKey = 0x80000000u;

// XXH64 of [data, data + size) with seed 0: the index's checksum.
std::uint64_t xxh64(const Byte* data, std::size_t size);

// One member of an object: where its key's opening quote is and the value's
// span, as offsets from the section's first byte, and where its decoded key
// lies in the view's texts.
struct IndexRecord {
  std::uint32_t key_begin = 0, value_begin = 0, value_end = 0;
  std::uint32_t key_at = 0, key_size = 0;
};

// Finds a key among a list's by a keyed hash made on demand: until then a
// lookup scans the list, so a pick that looks up a key or two hashes none,
// and many lookups cost one hash each (see indexed_lookup.cpp).
struct KeyFinder {
  mutable std::vector<std::uint32_t> slots;
  mutable unsigned scans = 0;
};

// A checked index: where the document lies in its section and the members
// of the document, of its versions and of its time, each list in
// Object.keys() order with the last value of a repeated key. A Package made
// from the indexed form keeps it, and its picks read it in place.
struct IndexView {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const Byte* section = nullptr;   // the bytes the offsets count from
  std::uint32_t section_size = 0;  // bytes before the index
  std::uint32_t doc_begin = 0, doc_end = 0;
  std::vector<IndexRecord> members;
  // The version and time records are read where they lie in the index,
  // which the caller's buffer holds. Nothing is kept per version until
  // lookups need it (see indexed_lookup.cpp).
  const Byte* version_records = nullptr;
  std::uint32_t version_count = 0;
  std::uint32_t versions_text = 0;  // where the first version key's text begins
  const Byte* time_records = nullptr;
  const char* text = nullptr;  // the key texts, in the index
  // The time records: per version, its entry's span (none ending at 0);
  // then those whose keys are no version's, which a writer makes for few.
  std::uint32_t time_count = 0;
  std::vector<IndexRecord> own_times;
  bool versions_ascending = true;  // by value_begin, as the document lists them
  // Read by parts: which blocks of `block` bytes of the section are read
  // (empty once all are). A manifest not read yet is never looked at: it
  // reads as an empty object, which a pick can only think better than it is.
  const std::vector<std::uint8_t>* loaded = nullptr;
  std::size_t block = 1;

  std::string_view key(const IndexRecord& r) const { return {text + r.key_at, r.key_size}; }
  // Version record `i`, decoded from the index.
  IndexRecord version(std::size_t i) const;
  std::string_view version_key(std::size_t i) const;
  Value value(const IndexRecord& r) const { return {section + r.value_begin, section + r.value_end}; }
  // None where `s` ends at 0.
  Value value(json::Span s) const { return s.end ? Value{section + s.start, section + s.end} : Value{}; }
  // The manifest of version `i`: its span, or an empty object standing in
  // for it until it is read.
  Value manifest(std::size_t i) const;
  // The version whose stand-in `v` is, or npos for a value of the section.
  std::size_t stand_in_of(Value v) const;
  // The version record of `key`, or npos.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t find_version(std::string_view key) const;
  // The time entry of version `i`, and of `key`.
  json::Span version_time(std::size_t i) const;
  json::Span find_time(std::string_view key) const;
  // The time entry at `s` as a pick reads it, absent for none. It is
  // checked as JSON first: one that is not reads as absent and is kept in
  // `bad_time`. One not read yet reads as "", which passes every date, and
  // is listed in `unread_times`: a pick that met one stands only where its
  // answer's own entry was read.
  Value time_value(json::Span s) const;
  mutable std::vector<json::Span> unread_times;
  mutable json::Span bad_time;
  // The version whose value begins at `value_begin`, or npos.
  std::size_t version_at(std::uint32_t value_begin) const;
  // Whether a lookup found a key listed twice: the index is not a writer's.
  bool repeated() const { return repeated_; }
  // Lists every version key once, or says it cannot (before an answer that
  // lists them all).
  bool unique() const;
  std::size_t footprint() const;

 private:
  // Whether the bytes of `s` are read (all are, but of a file read by parts).
  bool read_in(json::Span s) const;
  std::uint32_t key_at(std::size_t i) const;
  json::Span shared_time(std::size_t i) const;
  // Where each version key's text begins, made once keys are read out of
  // order; until then a scan in order sums their sizes as it goes.
  mutable std::vector<std::uint32_t> key_at_;
  mutable std::size_t next_key_ = 0;
  mutable std::uint32_t next_key_at_ = 0;
  // Each version's time entry, made once lookups would scan the time
  // records many times (none ending at 0).
  mutable std::vector<json::Span> time_of_version_;
  mutable unsigned time_scans_ = 0;
  mutable std::string_view last_key_;
  KeyFinder version_keys_, own_time_keys_;
  mutable std::vector<std::uint32_t> by_offset_;  // made when the versions are not ascending
  mutable std::vector<Byte> stand_ins_;            // "{}" a version, made at the first
  mutable std::size_t last_found_ = npos;
  mutable bool repeated_ = false;
};

// Whether an index can list what a pick reads of a document's versions or
// time: anything but an array or a string with elements or units, which a
// pick reads as entries that are no members an index could record.
bool listable(Value value);

// Writes the index and the footer for `section`, whose validated document
// is `doc` (inside it), appending them to `out`. Returns null, or why the
// document has no indexed form (its versions or time not listable, or the
// result would reach 4 GiB).
const char* write_index(const Byte* section, std::size_t size, const Value& doc,
                        std::string& out);

// The footer's parts, from the last kFooterSize bytes of a file or buffer
// of `total` bytes. Returns null, or why the bytes are not a readable
// indexed form.
// The footer's one flag: the top level has members whose names do not
// decode, which no index lists, so a reader checks the document whole.
constexpr std::uint32_t kUnlistedMembers = 1;
struct Footer {
  std::uint32_t index_size = 0, section_size = 0, flags = 0;
  std::uint64_t checksum = 0;
};
const char* read_footer(const Byte* footer, std::uint64_t total, Footer* out);
// Whether the last kFooterSize bytes start with the footer's magic.
bool has_footer_magic(const Byte* footer);

// Checks the index's checksum and every span in it (inside the section,
// inside its parent, in order, no two overlapping) and fills `out`, whose
// keys point into `index`. Returns null, or what is wrong.
const char* read_index(const Byte* index, const Footer& footer, IndexView* out);

// Fills a pick index from a checked index, which it then reads in place and
// which must outlive it: the top-level members it reads, and the view as its
// records. Returns null, or what is wrong.
const char* pick_index_of(const IndexView& view, const Byte* section, PickIndex* out);

// Whether the document's top level is still as its index says: an object
// of exactly the indexed members, each key in place, with only whitespace
// and commas between them. Reads the keys and the gaps, not the values.
bool members_hold(const IndexView& view, const Byte* section);

// Whether the bytes at a record's span still hold its key, a colon and the
// value's first byte, so that a value read through the index is the one
// its key names.
bool record_holds(const IndexView& view, const IndexRecord& record);

}  // namespace pkgdoc::package
