// The global Date, read where a member needs it: the one place the module
// reaches it.
#include "time_source.h"

#include <cmath>

namespace pkgdoc::binding {

namespace {

Fail global_date(napi_env env, napi_value* out) { return global_named(env, "Date", out); }

}  // namespace

// A value that is no valid date does not fail here: JavaScript still makes a Date, whose time is
// NaN, so the caller has to test for that.
Fail new_date(napi_env env, napi_value value, napi_value* out) {
  napi_value date = nullptr;
  PKGDOC_TRY(global_date(env, &date));
  PKGDOC_HOST(napi_new_instance(env, date, 1, &value, out), "Failed to read the options");
  return nullptr;
}

Fail answer_times(napi_env env, package::TimeAnswers& times) {
  napi_value date = nullptr, parse = nullptr;
  PKGDOC_TRY(global_date(env, &date));
  PKGDOC_HOST(napi_get_named_property(env, date, "parse", &parse), "Failed to get the global object");
  for (std::size_t i = 0; i < times.asked().size(); ++i) {
    napi_value arg = nullptr, result = nullptr;
    double time = NAN;
    PKGDOC_TRY(make_string(env, times.asked()[i], &arg));
    // Text that Date.parse cannot read gives NaN rather than an exception, and that NaN is
    // recorded as the answer.
    PKGDOC_HOST(napi_call_function(env, date, parse, 1, &arg, &result), "Failed to parse a time");
    PKGDOC_HOST(napi_get_value_double(env, result, &time), "Failed to parse a time");
    times.answer(i, time);
  }
  // Answers go by position in the asked list, so it is emptied only after the whole loop.
  times.clear_asked();
  return nullptr;
}

}  // namespace pkgdoc::binding
