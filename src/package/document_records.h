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
#include "read_ahead.h"
#include "records.h"

namespace pkgdoc::package {

// The `maintainers` member: nullopt for a missing or null member, else the
// elements that read as a Human, in order (an array of any other type gives
// an empty list).
std::optional<std::vector<Human>> document_maintainers(const Document& doc);

// The `repository` member: nullopt when missing or unreadable.
std::optional<RepositoryRaw> document_repository(const Document& doc);

// Manifests under their version keys, in the order the keys first came, a
// key put again taking the later manifest. Each manifest is read where it
// is kept, in blocks that never move: a manifest is large, and moving
// thousands as a list grows cost more than reading some of them.
class Manifests {
 public:
  std::size_t size() const { return index_.size(); }
  std::string_view key(std::size_t i) const { return index_.key(index_.entries()[i]); }
  const Version& operator[](std::size_t i) const { return at(index_.entries()[i].value); }
  Version& operator[](std::size_t i) { return at(index_.entries()[i].value); }

  // A new empty manifest under `key`, to be read in place.
  Version& add(std::string_view key) {
    const std::uint32_t n = count_++;
    if (n % kBlock == 0) blocks_.push_back(std::make_unique<Block>());
    index_.put(key, n);
    return at(n);
  }

 private:
  static constexpr std::uint32_t kBlock = 64;
  struct Block {
    Version items[kBlock];
  };
  Version& at(std::uint32_t n) const { return blocks_[n / kBlock]->items[n % kBlock]; }

  OrderedMap<std::uint32_t> index_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::uint32_t count_ = 0;
};

// Every manifest of `versions`, keyed by version in document order, the later
// duplicate winning. False with `failure` set at the first manifest that
// fails (rendered over that manifest's text).
// With `ids`, the manifests' string members are numbered there.
[[nodiscard]] bool document_versions(const Document& doc, Manifests* out, json::Fault* failure,
                                     TextIds* ids = nullptr);
#if PKGDOC_READ_AHEAD
// The manifests of `versions` read on a thread of their own and handed over
// in batches, in document order with every duplicate (a consumer that sets
// them in order keeps the later one), so that what only the caller's thread
// can do with them overlaps the reading of the next ones. The consumer takes
// each batch with next() and gives it back with done().
class ManifestStream {
 public:
  static constexpr std::uint32_t kBatch = 32, kFirstBatch = 4;
  struct Batch {
    std::uint32_t count = 0;
    std::uint32_t ids = 0;  // texts numbered when the batch was handed over
    Version items[kBatch];
    std::string_view key(std::uint32_t i) const { return keys[i]; }

   private:
    friend class ManifestStream;
    friend class ReadAhead<Batch>;
    KeyList keys;
    Batch* link = nullptr;
  };
  using Outcome = ReadOutcome;

  ManifestStream() : ids_(nullptr) {}

  // Starts the reader; false when no thread could be started.
  [[nodiscard]] bool start(const Document& doc);
  // The next batch, waiting for it; null once every manifest was handed
  // over or the reading stopped (outcome() then says how). The batch is the
  // consumer's until it gives it back, and nothing may keep a view of its
  // records after that.
  Batch* next() { return reader_.take(); }
  void done(Batch* batch) { reader_.give_back(batch); }
  // After next() gave null. On kFailed, fault() is the first manifest's
  // that failed, as document_versions gives it.
  Outcome outcome() const { return outcome_; }
  const json::Fault& fault() const { return fault_; }

 private:
  void read();

  Document doc_;
  TextIds ids_;  // the reader's alone
  json::Fault fault_;
  Outcome outcome_ = Outcome::kRead;
  ReadAhead<Batch> reader_;  // last: stopped before what it uses goes
};

// The summary of getMetaInfo() read on a thread of its own, which hands the
// version keys over in batches as it reads them, so that the caller makes
// their strings while the walk over the manifests goes on. Once next() gave
// null, info() is the whole summary, or outcome() says why there is none.
class MetaInfoStream {
 public:
  using Batch = NameBatch;
  using Outcome = ReadOutcome;

  // Starts the reader; false when no thread could be started. With `cut`
  // (see read_meta_info_part) only the members before it are read.
  [[nodiscard]] bool start(const Document& doc, const json::Byte* cut = nullptr);
  Batch* next() { return reader_.take(); }
  // A batch if one is ready, else null at once.
  Batch* next_ready() { return reader_.take_ready(); }
  void done(Batch* batch) { reader_.give_back(batch); }
  // After next() gave null. On kFailed, fault() is the reading error, as
  // read_meta_info gives it; a read up to a cut says nothing more.
  Outcome outcome() const { return outcome_; }
  const json::Fault& fault() const { return fault_; }
  MetaInfoRaw& info() { return info_; }
  // The keys met before the cut, as read_meta_info_part gives them.
  std::uint32_t seen() const { return seen_; }

 private:
  void read();

  Document doc_;
  const json::Byte* cut_ = nullptr;
  MetaInfoRaw info_;
  std::uint32_t seen_ = 0;
  json::Fault fault_;
  Outcome outcome_ = Outcome::kRead;
  ReadAhead<Batch> reader_;  // last: stopped before what it uses goes
};

// The summary's members after a cut (see read_meta_info_part), read on a
// thread of their own, which hands each string entry of `time` over as it
// reads it (its key, and the span of its string), so that the caller makes
// them meanwhile.
class MetaInfoTail {
 public:
  using Batch = NameBatch;

  // Starts the reader; false when no thread could be started. Without
  // `own_thread` it reads on the calling thread, to its end, at once.
  [[nodiscard]] bool start(const Document& doc, const json::Byte* cut, bool own_thread = true);
  // A batch of entries if one is ready, else null at once.
  Batch* next_ready() { return reader_.take_ready(); }
  void done(Batch* batch) { reader_.give_back(batch); }
  // Whether the read ended: then every batch is ready, and the rest says
  // how it ended.
  bool finished() const { return reader_.finished(); }
  // Whether the members were read, into info(), their keys in seen().
  bool read() const { return read_; }
  MetaInfoRaw& info() { return info_; }
  std::uint32_t seen() const { return seen_; }

 private:
  Document doc_;
  const json::Byte* cut_ = nullptr;
  MetaInfoRaw info_;
  std::uint32_t seen_ = 0;
  bool read_ = false;
  ReadAhead<Batch> reader_;  // last, as above
};
#endif

// The same into a map of their own.
[[nodiscard]] bool document_versions(const Document& doc, OrderedMap<Version>* out,
                                     json::Fault* failure);

// The manifest named by the first string-valued `latest` tag; manifests that
// fail to read are passed over. False when there is none.
bool document_latest_version(const Document& doc, Version* out);
// The first manifest under `name` in `versions` that reads as a Version; the
// walk stops there.
bool document_version(const Document& doc, std::string_view name, Version* out);

}  // namespace pkgdoc::package
