// The version diff: which versions the document has that the caller lacks,
// with the span of each manifest, and which of the caller's it no longer has.
// Manifests are skipped as text, never decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../json/span.h"
#include "document.h"
#include "ordered_map.h"
#include "read_ahead.h"

namespace pkgdoc::package {

using json::Span;

// Filled in place; `added` and `removed` point into `index`, so the object
// is not copied or moved once filled.
struct VersionDiff {
  struct Slot {
    Span span;                // the document's last, for a version not given
    std::uint32_t after = 0;  // given: one past a place of it in the list; else 0
    bool in_document = false;
  };
  // The versions the diff had to look up: those of either side, or, when the
  // document follows the caller's order, those off it. The caller's come
  // first in argument order, then the document's others in document order.
  // A version put again keeps its place, so the order is that of first
  // occurrence.
  OrderedMap<Slot> index;
  std::vector<std::pair<std::string_view, Span>> added;  // document order
  std::vector<std::string_view> removed;                 // argument order
};

// Both lists are empty when the document has no top-level `versions`.
void diff_versions(const Document& doc, const std::string_view* versions, std::size_t count,
                   VersionDiff& out, MemberTap* tap = nullptr);

#if PKGDOC_READ_AHEAD
// The diff of an empty list worked out on a thread of its own, which hands
// every member of `versions` over in batches as the walk reads them, so
// that the caller makes what it has while the walk goes on. Once next()
// gave null, diff() is the whole diff; when it has as many added versions
// as were handed over, no name came twice and they are the same ones in the
// same order.
class VersionStream {
 public:
  using Batch = NameBatch;

  // Starts the walk; false when no thread could be started.
  [[nodiscard]] bool start(const Document& doc);
  // The next batch, waiting for it; null once the walk is over. The batch
  // is the consumer's until it gives it back.
  Batch* next() { return reader_.take(); }
  void done(Batch* batch) { reader_.give_back(batch); }
  // After next() gave null: false when the walk ran out of memory.
  bool complete() const { return complete_; }
  const VersionDiff& diff() const { return diff_; }

 private:
  void read();

  Document doc_;
  VersionDiff diff_;
  bool complete_ = false;
  ReadAhead<Batch> reader_;  // last: stopped before what it uses goes
};
#endif

}  // namespace pkgdoc::package
