// diff_versions (diff.h): one walk over `versions` against a hash index of
// the caller's list.
#include "diff.h"

#include <algorithm>

#include "walk.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

void diff_versions(const Document& doc, const std::string_view* versions, std::size_t count,
                   VersionDiff& out) {
  const Byte* value = member_value(doc, "versions");
  if (!value) return;

  // One hash lookup per version on each side. A repeated argument points its
  // entry to a new slot; the old one is no longer reached.
  // Room for the document's versions too, guessed from the bytes left
  // (manifests are rarely under a kilobyte), saves most regrowth.
  const std::size_t bytes = static_cast<std::size_t>(doc.end - value);
  const std::size_t guess = count + std::min<std::size_t>(bytes / 1024, 1 << 16);
  out.index.reserve(guess);
  out.slots.reserve(guess);
  for (std::size_t i = 0; i < count; ++i) {
    out.index.put(versions[i], static_cast<std::uint32_t>(out.slots.size()));
    out.slots.push_back({{0, 0}, true, false});
  }

  // A value that is not an object yields no member; a member that cannot be
  // read ends the walk, and the ones before it count. The last occurrence's
  // span wins.
  ValidatedCursor members = ValidatedCursor::members(value, doc.end);
  while (members.next()) {
    const Byte* end = members.value_end();
    if (!end) break;
    const Span span = json::span_of(doc.begin, members.value_begin(), end);
    if (const std::uint32_t* at = out.index.find(members.name())) {
      out.slots[*at].span = span;
      out.slots[*at].in_document = true;
    } else {
      out.index.put(members.name(), static_cast<std::uint32_t>(out.slots.size()));
      out.slots.push_back({span, false, true});
    }
  }

  for (const auto& entry : out.index.entries()) {
    const VersionDiff::Slot& slot = out.slots[entry.value];
    if (slot.given && !slot.in_document) out.removed.push_back(out.index.key(entry));
    if (!slot.given) out.added.emplace_back(out.index.key(entry), slot.span);
  }
}

}  // namespace pkgdoc::package
