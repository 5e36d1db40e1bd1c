// The indexed form of a document: the bytes a Package was made from,
// unchanged, then an index of the spans picking reads, then a fixed footer
// from which a reader finds the index (docs/indexed-format.md). Writing the
// index, and checking one before anything in it is trusted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// span, as offsets from the section's first byte, and the decoded key.
struct IndexRecord {
  std::uint32_t key_begin = 0, value_begin = 0, value_end = 0;
  std::string_view key;
};

// A checked index: where the document lies in its section and the members
// of the document, of its versions and of its time, each list in
// Object.keys() order with the last value of a repeated key.
struct IndexView {
  std::uint32_t section_size = 0;  // bytes before the index
  std::uint32_t doc_begin = 0, doc_end = 0;
  std::vector<IndexRecord> members, versions, time;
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

// Fills a pick index from a checked index over the section at `section`,
// without reading the versions. Returns null, or what is wrong (a key
// repeated).
const char* pick_index_of(const IndexView& view, const Byte* section, PickIndex* out);

// The versions of a Package made from the indexed form, in offset order,
// their keys pointing into its pick index: the record of a value read
// through the index.
struct IndexedVersions {
  std::vector<IndexRecord> by_offset;
  void build(const IndexView& view, const PickIndex& pick);
  const IndexRecord* find(std::uint32_t value_begin) const;
};

// Whether the document's top level is still as its index says: an object
// of exactly the indexed members, each key in place, with only whitespace
// and commas between them. Reads the keys and the gaps, not the values.
bool members_hold(const IndexView& view, const Byte* section);

// Whether the bytes at a record's span still hold its key, a colon and the
// value's first byte, so that a value read through the index is the one
// its key names.
bool record_holds(const IndexRecord& record, const Byte* section);

}  // namespace pkgdoc::package
