// The host's side of the time source: Date.parse of the time texts the core
// asked for, for every member that compares dates.
#pragma once

#include "../package/time_source.h"
#include "convert.h"

namespace pkgdoc::binding {

// Answers every text `times` asked for with the global Date.parse, as it is
// now; the caller then runs its walk again.
[[nodiscard]] Fail answer_times(napi_env env, package::TimeAnswers& times);

}  // namespace pkgdoc::binding
