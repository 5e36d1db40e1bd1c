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
