// The `bin` of a picked manifest as npm normalises it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "js_value.h"

namespace pkgdoc::package {

// Removed, or an object of command names to paths relative to the package.
struct BinPlan {
  enum class Kind { kNone, kDelete, kSet } kind = Kind::kNone;
  std::vector<std::pair<std::string, std::string>> entries;  // kSet, in set order
};
BinPlan plan_bin(Value manifest);

}  // namespace pkgdoc::package
