/*
 * Looks a member up by scanning the document's members in order, with no index.
 */
#include "document.h"

namespace pkgdoc::package {

Member find_member(const Document& doc, std::string_view key) {
  json::Members members(doc.begin, doc.end);
  while (members.next()) {
    // Of duplicate names, the first wins.
    if (members.name() == key) return {true, members.value_begin(), members.value_end()};
  }
  return {};
}

}  // namespace pkgdoc::package
