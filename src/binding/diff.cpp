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

}  // namespace

Fail package_diff(Call& call, napi_value* result) {
  napi_env env = call.env;
  // Converting the list can run JavaScript, so the document is read after it.
  StringList given;
  PKGDOC_TRY(get_strings(env, call.args[0], &given));
  package::Document doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  std::vector<std::string_view> versions = given.views();
  package::VersionDiff diff;
  package::diff_versions(doc, versions.data(), versions.size(), diff);

  napi_value added = nullptr, removed = nullptr;
  PKGDOC_TRY(make_object(env, result));
  PKGDOC_TRY(make_array(env, diff.added.size(), &added));
  for (std::size_t i = 0; i < diff.added.size(); ++i) {
    napi_value entry = nullptr;
    PKGDOC_TRY(make_added(env, diff.added[i].first, diff.added[i].second, &entry));
    PKGDOC_TRY(set_element(env, added, static_cast<std::uint32_t>(i), entry));
  }
  PKGDOC_TRY(set_property(env, *result, "addedVersions", added));
  PKGDOC_TRY(make_string_array(env, diff.removed, &removed));
  return set_property(env, *result, "removedVersions", removed);
}

}  // namespace pkgdoc::binding
