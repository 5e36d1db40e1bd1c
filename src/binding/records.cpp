// The record-bearing members of Package but the summary: maintainers,
// repository, versions, getLatestVersion and getVersion. A reading error
// throws and no result is returned: the records are read before the first
// JavaScript value is made.
#include "../package/document_records.h"
#include "../package/record_reader.h"
#include "../package/records.h"

#include <optional>
#include <string>

#include "members.h"
#include "record_values.h"

namespace pkgdoc::binding {

namespace {

// getVersion's argument, as UTF-8.
[[nodiscard]] Fail get_string(napi_env env, napi_value value, std::string* out) {
  std::size_t size = 0;
  napi_status status = HOST(napi_get_value_string_utf8(env, value, nullptr, 0, &size));
  if (status == napi_string_expected) return fail(Status::kStringExpected, "The version must be a string");
  if (status != napi_ok) return host_fail(status, "Failed to get string value");
  // The host writes a terminator after the text; give it room, then drop it.
  out->resize(size + 1);
  std::size_t written = 0;
  PKGDOC_HOST(napi_get_value_string_utf8(env, value, out->data(), size + 1, &written),
              "Failed to get string value");
  out->resize(written);
  return nullptr;
}

// Every manifest, each ahead by a few in three steps: the record, the texts
// it holds, and the texts of its lists.
Fail make_manifests(Strings& strings, napi_env env, const package::Manifests& versions,
                    napi_value result) {
  // How many manifests ahead each step of the prefetch runs.
  constexpr std::size_t kRecord = 6, kHeld = 4, kInner = 2;
  const std::size_t count = versions.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kRecord < count) prefetch_span(&versions[i + kRecord], sizeof(package::VersionRecord));
    if (i + kHeld < count) prefetch_held(strings, versions[i + kHeld]);
    if (i + kInner < count) prefetch_inner(strings, versions[i + kInner]);
    // The key is made first, so that the manifest's `version` can take it.
    const std::string_view name = versions.key(i);
    napi_value key = nullptr, value = nullptr;
    PKGDOC_TRY(make_key(env, name, &key));
    if (const auto& version = versions[i].version) strings.share(*version, name, key);
    PKGDOC_TRY(make_record(strings, env, versions[i], &value));
    PKGDOC_TRY(set_keyed(env, result, name, key, value));
  }
  return nullptr;
}

}  // namespace

Fail package_maintainers(Call& call, napi_value* result) {
  package::Value doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  std::vector<Human> humans;
  if (!package::document_maintainers(doc, &humans).found()) return make_null(call.env, result);
  Strings strings(call.env);
  return make_humans(strings, call.env, humans, result);
}

Fail package_repository(Call& call, napi_value* result) {
  package::Value doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  RepositoryRaw repository;
  if (!package::document_repository(doc, &repository).found()) return make_null(call.env, result);
  Strings strings(call.env);
  return make_repository(strings, call.env, repository, result);
}

Fail package_versions(Call& call, napi_value* result) {
  package::Value doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  package::Manifests versions;
  package::TextIds ids(doc.begin);
  const json::Result outcome = package::document_versions(doc, &versions, &ids);
  if (outcome.failed()) return reader_fail(doc.begin, doc.end, outcome.fault);
  Strings strings(call.env, ids);
  PKGDOC_TRY(make_object(call.env, result));
  return make_manifests(strings, call.env, versions, *result);
}

Fail package_get_latest_version(Call& call, napi_value* result) {
  package::Value doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  package::VersionRecord version;
  if (!package::document_latest_version(doc, &version).found()) return make_null(call.env, result);
  Strings strings(call.env);
  return make_record(strings, call.env, version, result);
}

Fail package_get_version(Call& call, napi_value* result) {
  std::string name;
  PKGDOC_TRY(get_string(call.env, call.args[0], &name));
  package::Value doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  package::VersionRecord version;
  if (!package::document_version(doc, name, &version).found()) return make_null(call.env, result);
  Strings strings(call.env);
  return make_record(strings, call.env, version, result);
}
}  // namespace pkgdoc::binding
