// The top-level reader of what picking reads: each member it needs, the last
// of repeated names as JSON.parse keeps it, in one walk.
#include "packument.h"

#include "../json/cursor.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

Value* Packument::slot(std::string_view n) {
  return n == "name"                 ? &name
         : n == "versions"           ? &versions
         : n == "dist-tags"          ? &dist_tags
         : n == "time"               ? &time
         : n == "stagedVersions"     ? &staged
         : n == "policyRestrictions" ? &policy
                                     : nullptr;
}

void Packument::read(const Value& doc, Entries* versions_out) {
  *this = Packument{};
  is_object = doc.begin < doc.end && *doc.begin == '{';
  ValidatedCursor members = ValidatedCursor::members(doc.begin, doc.end);
  while (members.next()) {
    const std::string_view n = members.name();
    if (versions_out && n == "versions") {
      versions.begin = members.value_begin();
      const Byte* end = nullptr;
      if (*versions.begin == '{') end = versions_out->read({versions.begin, doc.end});
      if (end) {
        members.value_read(end);
        versions.end = end;
      } else {
        versions.end = members.value_end();
        if (*versions.begin != '{' && versions.end) versions_out->read(versions);
      }
      if (!versions.end) versions = Value{};
      continue;
    }
    Value* slot = this->slot(n);
    if (!slot) continue;
    const Byte* end = members.value_end();
    if (!end) break;  // bytes changed since they were checked
    *slot = {members.value_begin(), end};
  }
}

}  // namespace pkgdoc::package
