// Readers of an options argument, shared by the members that take one.
#include "options.h"

#include "time_source.h"

namespace pkgdoc::binding {

Fail type_of(napi_env env, napi_value value, napi_valuetype* out) {
  PKGDOC_HOST(napi_typeof(env, value, out), kOptionsMessage);
  return nullptr;
}

Fail named(napi_env env, napi_value object, const char* name, napi_value* out) {
  PKGDOC_HOST(napi_get_named_property(env, object, name, out), kOptionsMessage);
  return nullptr;
}

// The type is asked of the value just read, not of a second read, so a getter behind the property
// runs once and value and type belong together.
Fail option(napi_env env, napi_value object, const char* name, napi_value* out,
            napi_valuetype* type) {
  PKGDOC_TRY(named(env, object, name, out));
  return type_of(env, *out, type);
}

Fail text_of(napi_env env, napi_value value, std::string* out) {
  // The first call has no buffer and gives only the length in bytes, without the terminator. For
  // "abc" size is 3, the second call gets 4 bytes to fit the terminating zero, and the last resize
  // cuts the text back to 3.
  std::size_t size = 0;
  PKGDOC_HOST(napi_get_value_string_utf8(env, value, nullptr, 0, &size), kOptionsMessage);
  out->resize(size + 1);
  PKGDOC_HOST(napi_get_value_string_utf8(env, value, out->data(), size + 1, &size), kOptionsMessage);
  out->resize(size);
  return nullptr;
}

Fail string_option(napi_env env, napi_value value, napi_valuetype type, const char* what,
                   std::string* out) {
  if (type != napi_string) return fail(Status::kStringExpected, std::string(what) + " must be a string");
  return text_of(env, value, out);
}

Fail optional_text(napi_env env, napi_value value, const char* what, std::optional<std::string>* out) {
  napi_valuetype type = napi_undefined;
  PKGDOC_TRY(type_of(env, value, &type));
  // Success with `out` untouched: whatever the caller's optional held before the call stays.
  if (absent(type)) return nullptr;
  std::string text;
  PKGDOC_TRY(string_option(env, value, type, what, &text));
  *out = std::move(text);
  return nullptr;
}

Fail truthy_of(napi_env env, napi_value value, bool* out) {
  napi_value flag = nullptr;
  PKGDOC_HOST(napi_coerce_to_bool(env, value, &flag), kOptionsMessage);
  PKGDOC_HOST(napi_get_value_bool(env, flag, out), kOptionsMessage);
  return nullptr;
}

Fail date_number(napi_env env, napi_value value, double* out) {
  napi_value date = nullptr, number = nullptr;
  // A value that makes an invalid date gives NaN and no failure, so callers must expect NaN. Both
  // steps can run JavaScript, such as a valueOf, so spans into the document need checking again
  // afterwards.
  PKGDOC_TRY(new_date(env, value, &date));
  PKGDOC_HOST(napi_coerce_to_number(env, date, &number), kOptionsMessage);
  PKGDOC_HOST(napi_get_value_double(env, number, out), kOptionsMessage);
  return nullptr;
}

}  // namespace pkgdoc::binding
