// getMetaInfo(): the document summary. A reading error throws before the
// first JavaScript value is made.
#include "../package/record_reader.h"
#include "../package/records.h"

#include <string>
#include <utility>
#include <vector>

#include "members.h"
#include "record_values.h"

namespace pkgdoc::binding {

namespace {

// Finds version keys among the keys of `time`, which usually come in the
// same order (that of their dates), so each is looked for first where the
// one before it was found.
class TimeKeys {
 public:
  explicit TimeKeys(const package::TextMap& time) : time_(time) {}
  // Where `key` is in the map; npos where it is not.
  std::size_t find(std::string_view key) {
    const auto& entries = time_.entries();
    const std::size_t at = next_ < entries.size() && time_.key(entries[next_]) == key
                               ? next_
                               : time_.index_of(key);
    if (at != package::TextMap::npos) next_ = at + 1;
    return at;
  }

 private:
  const package::TextMap& time_;
  std::size_t next_ = 0;
};

// Where each version key is a key of `time` (npos where it is not).
std::vector<std::size_t> version_times(const package::MetaInfoRaw& info) {
  std::vector<std::size_t> at(info.versions.size(), package::TextMap::npos);
  if (!info.time.entries) return at;
  TimeKeys time(*info.time.entries);
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = time.find(info.versions[i]);
  return at;
}

// Each present member of the summary but isUnpublished and the version
// keys, in property order. The time map leaves the keys it made in
// `time_keys`, one per entry.
Fail set_summary_members(napi_env env, const package::MetaInfoRaw& info,
                         std::vector<napi_value>* time_keys, napi_value out) {
  Strings strings(env);
  std::string scratch;
  napi_value value = nullptr;
  for (const auto& [property, text] : {std::pair{"name", &info.name},
                                       std::pair{"description", &info.description},
                                       std::pair{"readme", &info.readme}}) {
    if (!*text) continue;
    PKGDOC_TRY(make_string(env, (*text)->decoded(scratch), &value));
    PKGDOC_TRY(set_property(env, out, property, value));
  }
  if (info.repository) {
    PKGDOC_TRY(make_repository(strings, env, *info.repository, &value));
    PKGDOC_TRY(set_property(env, out, "repository", value));
  }
  if (info.maintainers) {
    PKGDOC_TRY(make_humans(strings, env, *info.maintainers, &value));
    PKGDOC_TRY(set_property(env, out, "maintainers", value));
  }
  if (info.distTags) {
    PKGDOC_TRY(make_text_map(env, *info.distTags, &value));
    PKGDOC_TRY(set_property(env, out, "distTags", value));
  }
  if (info.time.entries) {
    PKGDOC_TRY(make_text_map(env, *info.time.entries, &value, time_keys));
    PKGDOC_TRY(set_property(env, out, "time", value));
  }
  return nullptr;
}

// Most version keys are also keys of `time`: they take the strings the time
// map made for its keys, and a string is made only for the others.
Fail make_meta_info(napi_env env, const package::MetaInfoRaw& info, napi_value* out) {
  PKGDOC_TRY(make_object(env, out));
  std::vector<napi_value> time_keys;
  PKGDOC_TRY(set_summary_members(env, info, &time_keys, *out));
  napi_value value = nullptr;
  PKGDOC_TRY(make_bool(env, info.time.unpublished, &value));
  PKGDOC_TRY(set_property(env, *out, "isUnpublished", value));
  const std::vector<std::size_t> times = version_times(info);
  PKGDOC_TRY(make_array(env, info.versions.size(), &value));
  for (std::size_t i = 0; i < info.versions.size(); ++i) {
    napi_value item = times[i] != package::TextMap::npos ? time_keys[times[i]] : nullptr;
    if (!item) PKGDOC_TRY(make_string(env, info.versions[i], &item));
    PKGDOC_TRY(set_element(env, value, static_cast<std::uint32_t>(i), item));
  }
  return set_property(env, *out, "versionKeys", value);
}

}  // namespace

Fail package_get_meta_info(Call& call, napi_value* result) {
  package::Value doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  package::MetaInfoRaw info;
  const json::Result outcome = package::read_meta_info(doc.begin, doc.end, &info, {true});
  if (outcome.failed()) return reader_fail(doc.begin, doc.end, outcome.fault);
  return make_meta_info(call.env, info, result);
}

}  // namespace pkgdoc::binding
