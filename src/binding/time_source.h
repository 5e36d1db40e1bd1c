// The host's side of the time source, for every member that compares dates:
// the dates of the options, and Date.parse of the time texts the core asked
// for.
#pragma once

#include "../package/time_source.h"
#include "convert.h"

namespace pkgdoc::binding {

// new Date(value), with the global Date as it is now: a date option read.
[[nodiscard]] Fail new_date(napi_env env, napi_value value, napi_value* out);

// Answers every text `times` asked for with the global Date.parse, as it is
// now; the caller then runs its walk again.
[[nodiscard]] Fail answer_times(napi_env env, package::TimeAnswers& times);

}  // namespace pkgdoc::binding
