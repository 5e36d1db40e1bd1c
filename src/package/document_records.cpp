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

// The reads whose failure is dropped pass over a member whose name does not
// decode, as the member walks do.
constexpr ReadMode kDropped{true, json::Unnamed::kPassOver};

json::Result document_maintainers(const Value& doc, std::vector<Human>* out) {
  const Byte* p = first_member(doc, "maintainers");
  if (!p || *p == 'n') return json::absent();
  if (*p != '[') return json::found();
  // Each element is read by itself; one that fails is left out.
  ValidatedCursor elements = ValidatedCursor::elements(p, doc.end);
  while (elements.next()) {
    const Byte* next = elements.value_end();
    if (!next) break;
    Human human;
    if (read_human(elements.value_begin(), next, &human, kDropped).found())
      out->push_back(std::move(human));
  }
  return json::found();
}

json::Result document_repository(const Value& doc, RepositoryRaw* out) {
  const json::Lookup member = find_validated_member(doc, "repository");
  if (!member.found()) return json::absent();
  if (*member.value_begin == '"') {
    std::string scratch;
    std::string_view text;
    if (!json::string_text(member.value_begin, member.value_end, scratch, text))
      return json::absent();
    *out = std::string(text);
    return json::found();
  }
  Repository repository;
  if (!read_repository(member.value_begin, member.value_end, &repository, kDropped).found())
    return json::absent();
  *out = std::move(repository);
  return json::found();
}

namespace {

// Reads the manifest at the cursor into `version`, which is empty: found,
// absent where the bytes end first, or failed.
json::Result read_manifest(ValidatedCursor& versions, const Value& doc, VersionRecord& version,
                           TextIds* ids, ReadScratch* scratch) {
  const Byte* begin = versions.value_begin();
  const Byte* next = nullptr;
  if (read_version_at(begin, doc.end, &version, &next, ids, scratch).found()) {
    versions.value_read(next);  // one pass: the walk goes on where the read ended
    return json::found();
  }
  // The message is rendered within the manifest's own text.
  const Byte* end = versions.value_end();
  if (!end) return json::absent();
  version = VersionRecord();
  return read_version(begin, end, &version, {true, json::Unnamed::kFault});
}

}  // namespace

json::Result document_versions(const Value& doc, Manifests* out, TextIds* ids) {
  ValidatedCursor versions = ValidatedCursor::members(first_member(doc, "versions"), doc.end);
  ReadScratch scratch;
  while (versions.next()) {
    VersionRecord& version = out->add(versions.name());
    const json::Result manifest = read_manifest(versions, doc, version, ids, &scratch);
    if (manifest.failed()) return manifest;
    if (!manifest.found()) break;
  }
  return json::found();
}

json::Result document_versions(const Value& doc, OrderedMap<VersionRecord>* out) {
  Manifests manifests;
  const json::Result outcome = document_versions(doc, &manifests);
  if (outcome.failed()) return outcome;
  for (std::size_t i = 0; i < manifests.size(); ++i) out->put(manifests.key(i), std::move(manifests[i]));
  return json::found();
}

json::Result document_latest_version(const Value& doc, VersionRecord* out) {
  std::string latest;
  bool have_latest = false;
  ValidatedCursor tags = ValidatedCursor::members(first_member(doc, "dist-tags"), doc.end);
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
  return have_latest ? document_version(doc, latest, out) : json::absent();
}

json::Result document_version(const Value& doc, std::string_view name, VersionRecord* out) {
  // Only manifests under the name are read; the others are skimmed.
  ValidatedCursor candidates = ValidatedCursor::members(first_member(doc, "versions"), doc.end);
  while (candidates.next()) {
    if (candidates.name() != name) continue;
    const Byte* end = candidates.value_end();
    if (!end) break;
    VersionRecord version;
    if (read_version(candidates.value_begin(), end, &version, kDropped).found()) {
      *out = std::move(version);
      return json::found();
    }
  }
  return json::absent();
}

}  // namespace pkgdoc::package
