// Readers of an options argument. A host call that fails while reading one
// gives the same message whichever member reads it.
#pragma once

#include <optional>
#include <string>

#include "error.h"

namespace pkgdoc::binding {

inline constexpr const char* kOptionsMessage = "Failed to read the options";

// Undefined and null leave an option unset; functions are objects too.
inline bool absent(napi_valuetype type) { return type == napi_undefined || type == napi_null; }
inline bool is_object(napi_valuetype type) { return type == napi_object || type == napi_function; }

[[nodiscard]] Fail type_of(napi_env env, napi_value value, napi_valuetype* out);
// `object[name]`; option() gives its type too.
[[nodiscard]] Fail named(napi_env env, napi_value object, const char* name, napi_value* out);
[[nodiscard]] Fail option(napi_env env, napi_value object, const char* name, napi_value* out,
                          napi_valuetype* type);
// The text of a value known to be a string.
[[nodiscard]] Fail text_of(napi_env env, napi_value value, std::string* out);
// The text of a value of type `type`, refused unless it is a string.
[[nodiscard]] Fail string_option(napi_env env, napi_value value, napi_valuetype type,
                                 const char* what, std::string* out);
// A string option: unset for undefined and null, refused for other types.
[[nodiscard]] Fail optional_text(napi_env env, napi_value value, const char* what,
                                 std::optional<std::string>* out);
// Boolean(value).
[[nodiscard]] Fail truthy_of(napi_env env, napi_value value, bool* out);
// +new Date(value).
[[nodiscard]] Fail date_number(napi_env env, napi_value value, double* out);

}  // namespace pkgdoc::binding
