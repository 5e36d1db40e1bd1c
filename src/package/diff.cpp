// diff_versions (diff.h): one walk over `versions` against a hash index of
// the caller's list, tried in the caller's order first.
#include "diff.h"

#include <algorithm>

#include "walk.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

void diff_versions(const Document& doc, const std::string_view* versions, std::size_t count,
                   VersionDiff& out) {
  const Byte* value = member_value(doc, "versions");
  if (!value) return;

  // A repeated argument points its entry to a new slot; the old one is no
  // longer reached. Room for the document's versions too, guessed from the
  // bytes left (manifests are rarely under a kilobyte), saves most regrowth.
  const std::size_t bytes = static_cast<std::size_t>(doc.end - value);
  const std::size_t guess = count + std::min<std::size_t>(bytes / 1024, 1 << 16);
  out.index.reserve(guess);
  out.slots.reserve(guess);
  // The slot each argument's name ends up with: its last occurrence's.
  std::vector<std::uint32_t> slot_of(count);
  for (std::size_t i = 0; i < count; ++i) {
    slot_of[i] = static_cast<std::uint32_t>(out.index.put(versions[i], static_cast<std::uint32_t>(i)));
    out.slots.push_back({{0, 0}, true, false});
  }
  for (std::size_t i = 0; i < count; ++i) slot_of[i] = out.index.entries()[slot_of[i]].value;

  // A value that is not an object yields no member; a member that cannot be
  // read ends the walk, and the ones before it count. The last occurrence's
  // span wins. A caller mostly passes the versions it has in document order,
  // so the argument after the one last matched is tried before the index:
  // when it is the name, its slot is the one the index holds.
  std::size_t expect = 0;
  ValidatedCursor members = ValidatedCursor::members(value, doc.end);
  while (members.next()) {
    const Byte* end = members.value_end();
    if (!end) break;
    const Span span = json::span_of(doc.begin, members.value_begin(), end);
    const std::string_view name = members.name();
    std::uint32_t slot;
    if (expect < count && name == versions[expect]) {
      slot = slot_of[expect++];
    } else {
      const auto [entry, made] =
          out.index.insert(name, static_cast<std::uint32_t>(out.slots.size()));
      if (made) {
        out.slots.push_back({span, false, true});
        continue;
      }
      slot = out.index.entries()[entry].value;
      if (slot < count) expect = slot + 1;
    }
    out.slots[slot].span = span;
    out.slots[slot].in_document = true;
  }

  for (const auto& entry : out.index.entries()) {
    const VersionDiff::Slot& slot = out.slots[entry.value];
    if (slot.given && !slot.in_document) out.removed.push_back(out.index.key(entry));
    if (!slot.given) out.added.emplace_back(out.index.key(entry), slot.span);
  }
}

}  // namespace pkgdoc::package
