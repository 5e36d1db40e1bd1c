// The top-level members of a registry document that picking a manifest
// reads, found in place as JSON.parse of the document would hold them (the
// last of repeated names).
#pragma once

#include "document.h"
#include "js_value.h"

namespace pkgdoc::package {

// The top-level members picking reads.
struct Packument {
  bool is_object = false;
  Value name, versions, dist_tags, time, staged, policy;
  // With `versions_out`, the versions are read into it on the way, not
  // passed over first.
  void read(const Value& doc, Entries* versions_out = nullptr);
  // Where the top-level member `name` goes, or null for one not read.
  Value* slot(std::string_view name);
};

}  // namespace pkgdoc::package
