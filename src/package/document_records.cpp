// The record-bearing members of a Package (document_records.h). The walks go
// over a Package's validated bytes: values that are passed over are skimmed
// (walk.h), and records are read without checking again.
#include "document_records.h"

#include <utility>

#include "record_reader.h"
#include "walk.h"

namespace pkgdoc::package {

using json::Byte;
using json::ValidatedCursor;

std::optional<std::vector<Human>> document_maintainers(const Document& doc) {
  const Byte* p = member_value(doc, "maintainers");
  if (!p || *p == 'n') return std::nullopt;
  std::vector<Human> humans;
  if (*p != '[') return humans;
  // Each element is read by itself; one that fails is left out.
  ValidatedCursor elements = ValidatedCursor::elements(p, doc.end);
  while (elements.next()) {
    const Byte* next = elements.value_end();
    if (!next) break;
    Human human;
    if (read_human(elements.value_begin(), next, &human, nullptr, true))
      humans.push_back(std::move(human));
  }
  return humans;
}

std::optional<RepositoryRaw> document_repository(const Document& doc) {
  Member member = find_validated_member(doc, "repository");
  if (!member.found) return std::nullopt;
  if (*member.value_begin == '"') {
    std::string scratch;
    std::string_view text;
    if (!json::string_text(member.value_begin, member.value_end, scratch, text))
      return std::nullopt;
    return RepositoryRaw(std::string(text));
  }
  Repository repository;
  if (!read_repository(member.value_begin, member.value_end, &repository, nullptr, true))
    return std::nullopt;
  return RepositoryRaw(std::move(repository));
}

namespace {

enum class Step { kRead, kEnd, kFailed };

// Reads the manifest at the cursor into `version`, which is empty.
Step read_manifest(ValidatedCursor& versions, const Document& doc, Version& version,
                   json::Fault* failure, TextIds* ids, ReadScratch* scratch) {
  const Byte* begin = versions.value_begin();
  const Byte* next = nullptr;
  if (read_version_at(begin, doc.end, &version, &next, ids, scratch)) {
    versions.value_read(next);  // one pass: the walk goes on where the read ended
    return Step::kRead;
  }
  // The message is rendered within the manifest's own text.
  const Byte* end = versions.value_end();
  if (!end) return Step::kEnd;
  version = Version();
  return read_version(begin, end, &version, failure, true) ? Step::kRead : Step::kFailed;
}

}  // namespace

bool document_versions(const Document& doc, Manifests* out, json::Fault* failure,
                       TextIds* ids) {
  ValidatedCursor versions = ValidatedCursor::members(member_value(doc, "versions"), doc.end);
  ReadScratch scratch;
  while (versions.next()) {
    Version& version = out->add(versions.name());
    const Step step = read_manifest(versions, doc, version, failure, ids, &scratch);
    if (step == Step::kEnd) break;
    if (step == Step::kFailed) return false;
  }
  return true;
}

#if PKGDOC_READ_AHEAD

ManifestStream::~ManifestStream() {
  if (thread_.joinable()) {
    stop_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      consumer_gone_ = true;
    }
    given_back_.wake();
    thread_.join();
  }
  // What the reader did not free: batches never taken, or not given back.
  free_list(ready_head_);
  free_list(returned_);
  delete lent_;
}

void ManifestStream::free_list(Batch* batch) {
  while (batch) delete std::exchange(batch, batch->next);
}

bool ManifestStream::start(const Document& doc) {
  doc_ = doc;
  ids_ = TextIds(doc.begin);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) {
    return false;  // no thread to be had: the caller reads by itself
  }
  return true;
}

ManifestStream::Batch* ManifestStream::next() {
  // The reader is nearly always ahead, so a wait is short: the thread gives
  // way instead of sleeping.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Batch* batch = ready_head_) {
        ready_head_ = batch->next;
        if (!ready_head_) ready_tail_ = nullptr;
        batch->next = nullptr;
        lent_ = batch;
        return batch;
      }
      if (over_) return nullptr;
    }
    std::this_thread::yield();
  }
}

void ManifestStream::done(Batch* batch) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lent_ == batch) lent_ = nullptr;
    batch->next = returned_;
    returned_ = batch;
    wake = ++returned_count_ % kFreedTogether == 0;
  }
  if (wake) given_back_.wake();
}

void ManifestStream::publish(Batch* batch) {
  batch->ids = ids_.size();
  Batch* returned = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready_tail_) ready_tail_->next = batch;
    else ready_head_ = batch;
    ready_tail_ = batch;
    returned = std::exchange(returned_, nullptr);
  }
  free_list(returned);
}

void ManifestStream::finish(Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  outcome_ = outcome;
  over_ = true;
}

void ManifestStream::free_given_back() {
  for (;;) {
    Batch* returned = nullptr;
    bool gone = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!returned_ && !consumer_gone_) given_back_.wait(lock);
      returned = std::exchange(returned_, nullptr);
      gone = consumer_gone_;
    }
    free_list(returned);
    if (gone) return;
  }
}

void ManifestStream::run() {
  read();
  free_given_back();
}

void ManifestStream::read() {
  try {
    ValidatedCursor versions =
        ValidatedCursor::members(member_value(doc_, "versions"), doc_.end);
    ReadScratch scratch;
    auto batch = std::make_unique<Batch>();
    // The first batch is small, so that the consumer starts soon.
    std::uint32_t limit = kFirstBatch;
    while (!stop_.load(std::memory_order_relaxed) && versions.next()) {
      const std::uint32_t i = batch->count;
      const std::string_view name = versions.name();
      batch->keys.append(name.data(), name.size());
      batch->key_ends[i] = static_cast<std::uint32_t>(batch->keys.size());
      const Step step = read_manifest(versions, doc_, batch->items[i], &fault_, &ids_, &scratch);
      if (step == Step::kEnd) break;
      if (step == Step::kFailed) return finish(Outcome::kFailed);
      if (++batch->count == limit) {
        auto fresh = std::make_unique<Batch>();
        publish(batch.release());
        batch = std::move(fresh);
        limit = kBatch;
      }
    }
    if (batch->count) publish(batch.release());
    finish(Outcome::kRead);
  } catch (const std::exception&) {
    finish(Outcome::kOutOfMemory);
  }
}

#endif

bool document_versions(const Document& doc, OrderedMap<Version>* out, json::Fault* failure) {
  Manifests manifests;
  if (!document_versions(doc, &manifests, failure)) return false;
  for (std::size_t i = 0; i < manifests.size(); ++i) out->put(manifests.key(i), std::move(manifests[i]));
  return true;
}

bool document_latest_version(const Document& doc, Version* out) {
  std::string latest;
  bool have_latest = false;
  ValidatedCursor tags = ValidatedCursor::members(member_value(doc, "dist-tags"), doc.end);
  std::string scratch;
  while (tags.next()) {
    if (tags.name() != "latest" || *tags.value_begin() != '"') continue;
    const Byte* end = tags.value_end();
    std::string_view text;
    if (!end || !json::string_text(tags.value_begin(), end, scratch, text)) continue;
    latest.assign(text.data(), text.size());
    have_latest = true;
    break;
  }
  return have_latest && document_version(doc, latest, out);
}

bool document_version(const Document& doc, std::string_view name, Version* out) {
  // Only manifests under the name are read; the others are skimmed.
  ValidatedCursor candidates = ValidatedCursor::members(member_value(doc, "versions"), doc.end);
  while (candidates.next()) {
    if (candidates.name() != name) continue;
    const Byte* end = candidates.value_end();
    if (!end) break;
    Version version;
    if (read_version(candidates.value_begin(), end, &version, nullptr, true)) {
      *out = std::move(version);
      return true;
    }
  }
  return false;
}

}  // namespace pkgdoc::package
