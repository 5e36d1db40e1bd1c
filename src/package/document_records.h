// The record-bearing members of a Package: each finds its member by a walk
// over the validated document bytes and reads records with the record
// reader. None of them looks at anything but the document bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "ordered_map.h"
#include "records.h"

namespace pkgdoc::package {

// Each finds what it reads (found) or not (absent); those that report a
// failure say so (failed) with the fault, rendered over the text it is
// within. The walks never fail on their own: the bytes were validated.

// The `maintainers` member: absent for a missing or null member, else the
// elements that read as a Human, in order (an array of any other type gives
// an empty list).
json::Result document_maintainers(const Value& doc, std::vector<Human>* out);

// The `repository` member: absent when missing or unreadable.
json::Result document_repository(const Value& doc, RepositoryRaw* out);

// Manifests under their version keys, in the order the keys first came, a
// key put again taking the later manifest. Each manifest is read where it
// is kept, in blocks that never move: a manifest is large, and moving
// thousands as a list grows cost more than reading some of them.
class Manifests {
 public:
  std::size_t size() const { return index_.size(); }
  std::string_view key(std::size_t i) const { return index_.key(index_.entries()[i]); }
  const VersionRecord& operator[](std::size_t i) const { return at(index_.entries()[i].value); }
  VersionRecord& operator[](std::size_t i) { return at(index_.entries()[i].value); }

  // A new empty manifest under `key`, to be read in place.
  VersionRecord& add(std::string_view key) {
    const std::uint32_t n = count_++;
    // Default-initialised: each manifest's members start absent by their own
    // constructors, with no zero fill of the block first.
    if (n % kBlock == 0) blocks_.push_back(std::unique_ptr<Block>(new Block));
    index_.put(key, n);
    return at(n);
  }

 private:
  static constexpr std::uint32_t kBlock = 64;
  struct Block {
    VersionRecord items[kBlock];
  };
  VersionRecord& at(std::uint32_t n) const { return blocks_[n / kBlock]->items[n % kBlock]; }

  OrderedMap<std::uint32_t> index_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::uint32_t count_ = 0;
};

// Every manifest of `versions`, keyed by version in document order, the later
// duplicate winning: found, or failed at the first manifest that fails
// (rendered over that manifest's text). With `ids`, the manifests' string
// members are numbered there.
json::Result document_versions(const Value& doc, Manifests* out, TextIds* ids = nullptr);
// The same into a map of their own.
json::Result document_versions(const Value& doc, OrderedMap<VersionRecord>* out);

// The manifest named by the first string-valued `latest` tag; manifests that
// fail to read are passed over. Absent when there is none.
json::Result document_latest_version(const Value& doc, VersionRecord* out);
// The first manifest under `name` in `versions` that reads as a VersionRecord; the
// walk stops there.
json::Result document_version(const Value& doc, std::string_view name, VersionRecord* out);

}  // namespace pkgdoc::package
