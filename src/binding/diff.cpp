// diff: the version list in, the added versions with their manifest spans
// and the removed versions out.
#include "../package/diff.h"
#include "members.h"

namespace pkgdoc::binding {

namespace {

// [version, [start, end]]
Fail make_added(napi_env env, std::string_view version, package::Span span, napi_value* out) {
  napi_value name = nullptr, pair = nullptr;
  PKGDOC_TRY(make_array(env, 2, out));
  PKGDOC_TRY(make_string(env, version, &name));
  PKGDOC_TRY(set_element(env, *out, 0, name));
  PKGDOC_TRY(make_span(env, span, SpanShape::kPair, &pair));
  return set_element(env, *out, 1, pair);
}

// The result, with `count` added entries made by `entry(i, &out)`, then
// the removed versions.
template <class Entry>
Fail make_result(napi_env env, std::size_t count, Entry entry,
                 const std::vector<std::string_view>& removed_versions, napi_value* result) {
  napi_value added = nullptr, removed = nullptr;
  PKGDOC_TRY(make_object(env, result));
  PKGDOC_TRY(make_array(env, count, &added));
  for (std::size_t i = 0; i < count; ++i) {
    napi_value item = nullptr;
    PKGDOC_TRY(entry(i, &item));
    PKGDOC_TRY(set_element(env, added, static_cast<std::uint32_t>(i), item));
  }
  PKGDOC_TRY(set_property(env, *result, "addedVersions", added));
  PKGDOC_TRY(make_string_array(env, removed_versions, &removed));
  return set_property(env, *result, "removedVersions", removed);
}

Fail make_diff(napi_env env, const package::VersionDiff& diff, napi_value* result) {
  return make_result(
      env, diff.added.size(),
      [&](std::size_t i, napi_value* out) {
        return make_added(env, diff.added[i].first, diff.added[i].second, out);
      },
      diff.removed, result);
}

}  // namespace

Fail package_diff(Call& call, napi_value* result) {
  napi_env env = call.env;
  // Converting the list can run JavaScript, so the document is read after it.
  StringList given;
  PKGDOC_TRY(get_strings(env, call.args[0], &given));
  package::Value doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  std::vector<std::string_view> versions = given.views();
  package::VersionDiff diff;
  package::diff_versions(doc, versions.data(), versions.size(), diff);
  return make_diff(env, diff, result);
}

}  // namespace pkgdoc::binding
