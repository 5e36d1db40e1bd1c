// Bodies of the Package members, defined beside the conversions they need.
#pragma once

#include "callback.h"
#include "../package/packument.h"
#include "../package/pick.h"

namespace pkgdoc::binding {

// getters.cpp
Fail package_description(Call& call, napi_value* result);
// The signature does not tell a getter from a method: kPackageTable decides, and it lists this one
// as a getter.
Fail package_dist_tags(Call& call, napi_value* result);
// The one method declared in this group: it is registered with one argument, while its neighbours
// are getters that take none.
Fail package_get_in_position(Call& call, napi_value* result);
Fail package_is_unpublished(Call& call, napi_value* result);
Fail package_name(Call& call, napi_value* result);
Fail package_readme(Call& call, napi_value* result);
Fail package_readme_position(Call& call, napi_value* result);
Fail package_time(Call& call, napi_value* result);

// abbreviate.cpp
Fail package_abbreviate(Call& call, napi_value* result);

// edit.cpp
Fail package_apply_edits(Call& call, napi_value* result);

// diff.cpp
Fail package_diff(Call& call, napi_value* result);

// meta_info.cpp
Fail package_get_meta_info(Call& call, napi_value* result);

// pick.cpp
Fail package_manifest(Call& call, napi_value* result);
// Registered with two arguments, the wanted spec and the options. The first call builds the index
// kept in the native package, and package_manifest looks there once it exists.
Fail package_pick_manifest(Call& call, napi_value* result);

// indexed.cpp
Fail package_to_indexed(Call& call, napi_value* result);
Fail package_from_indexed(Call& call, napi_value* result);
// The indexed form of `section`, the `size` bytes around the validated `doc`, in a new Buffer.
Fail indexed_buffer(napi_env env, const Byte* section, std::size_t size, const package::Value& doc,
                    napi_value* result);
// Whether this construction is Package.fromIndexed()'s (asked once).
bool take_indexed_construction();
// Reads the indexed form's footer and index into a new package; `view` is
// the bytes argument (natively, to read an opened file's spans through).
Fail adopt_index(napi_env env, napi_value view, const Bytes& bytes, NativePackage* native);
// pick_manifest over an index; for a Package opened from a file, again
// until the manifest it answers with was read in before the pick.
Fail pick_indexed(const Call& call, const package::PickIndex& index,
                  const package::PickOptions& options, package::TimeAnswers& times,
                  package::PickResult* out);
// Checks a manifest a pick or manifest() read through the index.
Fail check_indexed_value(const Call& call, package::Value value);

// transform.cpp
Fail package_transform(Call& call, napi_value* result);

// records.cpp
Fail package_get_latest_version(Call& call, napi_value* result);
Fail package_get_version(Call& call, napi_value* result);
Fail package_maintainers(Call& call, napi_value* result);
Fail package_repository(Call& call, napi_value* result);
Fail package_versions(Call& call, napi_value* result);

}  // namespace pkgdoc::binding
