// What an abbreviated manifest keeps, spliced from the document's bytes,
// and the list of pieces every spliced result is copied out of.
#include "abbreviate.h"

#include <cstring>

#include "../json/cursor.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

void append_json_string(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// `out` must have room for size() bytes. Offsets into text_ become pointers only here, because
// text_ may have moved each time it grew.
void Pieces::copy_to(Byte* out) const {
  for (const Piece& piece : pieces_) {
    const Byte* from =
        piece.data ? piece.data : reinterpret_cast<const Byte*>(text_.data()) + piece.offset;
    if (piece.size <= 4) {
      // Punctuation, mostly: not worth a call.
      for (std::uint32_t i = 0; i < piece.size; ++i) out[i] = from[i];
    } else {
      std::memcpy(out, from, piece.size);
    }
    out += piece.size;
  }
}

void Pieces::add_name(std::string_view name) {
  add_string(name);
  add(":");
}

// The size is measured from how far text_ grew, since escapes can make the written string longer
// than `text`. The piece has no pointer, so extend() refuses it and a later range starts a piece
// of its own.
void Pieces::add_string(std::string_view text) {
  std::size_t at = text_.size();
  append_json_string(text_, text);
  auto size = static_cast<std::uint32_t>(text_.size() - at);
  pieces_.push_back({nullptr, static_cast<std::uint32_t>(at), size});
  size_ += size;
}

void Pieces::add_copy(std::string_view text) {
  auto at = static_cast<std::uint32_t>(text_.size());
  text_ += text;
  auto size = static_cast<std::uint32_t>(text.size());
  pieces_.push_back({nullptr, at, size});
  size_ += size;
}

// Besides the counts, the last piece's size is saved: extend() can lengthen that piece without
// changing the number of pieces.
Pieces::Mark Pieces::mark() const {
  return {pieces_.size(), size_, text_.size(), pieces_.empty() ? 0 : pieces_.back().size};
}

// Undoes growth in place as well as new pieces: a last piece of 5 bytes at the mark, since
// extended to 9, is 5 again. The mark must come from this list, which must not have been rewound
// past it since.
void Pieces::rewind(const Mark& mark) {
  pieces_.resize(mark.count);
  if (!pieces_.empty()) pieces_.back().size = mark.last;
  text_.resize(mark.text);
  size_ = mark.size;
}

// Ranges with a pointer are shared, and may merge with the piece before them, where extend()
// already counts their size. Text owned by `other` is copied, as its offsets mean nothing in this
// list's text_.
void Pieces::append(const Pieces& other, std::size_t first, std::size_t n) {
  for (std::size_t i = first; i < first + n; ++i) {
    Piece piece = other.pieces_[i];
    if (piece.data && extend(piece.data, piece.data + piece.size)) continue;
    if (!piece.data) {
      piece.offset = static_cast<std::uint32_t>(text_.size());
      text_.append(other.text_, other.pieces_[i].offset, piece.size);
    }
    pieces_.push_back(piece);
    size_ += piece.size;
  }
}

namespace {

// What a manifest keeps; the output follows the manifest's own order.
enum Kept : int {
  // The order must match kHeads, which these values index. kScripts and kOther lie at or past
  // kKeptCount, so they must never index the arrays of that size.
  kName, kVersion, kDeprecated, kDependencies, kOptionalDependencies, kDevDependencies,
  kBundleDependencies, kBundledDependencies, kPeerDependencies, kPeerDependenciesMeta,
  kAcceptDependencies, kBin, kDirectories, kDist, kEngines, kOs, kCpu, kLibc,
  kHasShrinkwrap, kHasInstallScript, kKeptCount,
  kScripts = kKeptCount,  // read, not kept
  kOther,
};

// `"name":` of each kept name, with and without a comma before it.
constexpr std::string_view kHeads[kKeptCount] = {
    ",\"name\":", ",\"version\":", ",\"deprecated\":", ",\"dependencies\":",
    ",\"optionalDependencies\":", ",\"devDependencies\":", ",\"bundleDependencies\":",
    ",\"bundledDependencies\":", ",\"peerDependencies\":", ",\"peerDependenciesMeta\":",
    ",\"acceptDependencies\":", ",\"bin\":", ",\"directories\":", ",\"dist\":",
    ",\"engines\":", ",\"os\":", ",\"cpu\":", ",\"libc\":", ",\"_hasShrinkwrap\":",
    ",\"hasInstallScript\":",
};

// A name added here must stand under the case of its exact length, or it is never found.
int kept_index(std::string_view n) {
  // By length first: most names of a manifest are none of these.
  switch (n.size()) {
    case 2: return n == "os" ? kOs : kOther;
    case 3: return n == "bin" ? kBin : n == "cpu" ? kCpu : kOther;
    case 4: return n == "name" ? kName : n == "dist" ? kDist : n == "libc" ? kLibc : kOther;
    case 7: return n == "version" ? kVersion : n == "engines" ? kEngines : n == "scripts" ? kScripts : kOther;
    case 10: return n == "deprecated" ? kDeprecated : kOther;
    case 11: return n == "directories" ? kDirectories : kOther;
    case 12: return n == "dependencies" ? kDependencies : kOther;
    case 14: return n == "_hasShrinkwrap" ? kHasShrinkwrap : kOther;
    case 15: return n == "devDependencies" ? kDevDependencies : kOther;
    case 16:
      return n == "peerDependencies" ? kPeerDependencies
             : n == "hasInstallScript" ? kHasInstallScript
                                       : kOther;
    case 18:
      return n == "bundleDependencies" ? kBundleDependencies
             : n == "acceptDependencies" ? kAcceptDependencies
                                         : kOther;
    case 19: return n == "bundledDependencies" ? kBundledDependencies : kOther;
    case 20:
      return n == "optionalDependencies" ? kOptionalDependencies
             : n == "peerDependenciesMeta" ? kPeerDependenciesMeta
                                           : kOther;
    default: return kOther;
  }
}

const Byte* plain_name(const ValidatedCursor& members, const Byte* container) {
  // The qualifier is needed: unqualified, the name would find this two-argument helper, which
  // hides the other.
  return package::plain_name(container, members.name_last(), members.name());
}

// The name alone decides; the script's text is not looked at.
bool has_install_script(const Byte* scripts, const Byte* end) {
  ValidatedCursor members = ValidatedCursor::members(scripts, end);
  while (members.next()) {
    std::string_view name = members.name();
    if (name == "preinstall" || name == "install" || name == "postinstall") return true;
  }
  return false;
}

}  // namespace

// Escapes make the written name longer than the decoded one, so a quote
// where the decoded length puts the opening one, and not escaped, is the
// opening one.
const Byte* plain_name(const Byte* container, const Byte* last, std::string_view name) {
  std::size_t size = name.size();
  // Keeps `open` past the container's brace, so that reading open[-1] stays inside the object.
  if (static_cast<std::size_t>(last - container) <= size + 1) return nullptr;
  const Byte* open = last - size - 1;
  // For the name written "\"\"" the decoded size is 2, so `open` lands on the first escaped quote;
  // the backslash before it gives it away.
  return *open == '"' && open[-1] != '\\' ? open : nullptr;
}

const Byte* abbreviate_manifest(const Byte* value, const Byte* doc_end, Pieces& out,
                                DistWriter* dist) {
  if (*value != '{') {
    out.add("{}");
    return json::skip_validated_value(value, doc_end);
  }
  // A repeated name keeps its first position but its last value:
  // {"name":"a","version":"1","name":"b"} gives {"name":"b","version":"1"}.
  Value kept[kKeptCount];
  int order[kKeptCount];
  // Left unset at first; an entry is read only for an index in `order`, which the walk has set by
  // then.
  bool compact[kKeptCount];
  const Byte* dist_value = nullptr;
  int count = 0;
  Value scripts;
  ValidatedCursor members = ValidatedCursor::members(value, doc_end);
  while (members.next()) {
    std::string_view name = members.name();
    int index = kept_index(name);
    if (index == kOther) continue;
    const Byte* end = members.value_end();
    if (!end) return nullptr;
    if (index == kScripts) {
      scripts = {members.value_begin(), end};
      continue;
    }
    // Written as `"name":value`, the member is copied whole.
    const Byte* last = members.name_last();
    const Byte* open = plain_name(members, value);
    bool whole = open && last[1] == ':' && members.value_begin() == last + 2;
    if (!kept[index].begin) order[count++] = index;
    kept[index] = {whole ? open : members.value_begin(), end};
    compact[index] = whole;
    if (index == kDist) dist_value = members.value_begin();
  }
  // Nothing of an object is added to `out` before this point, so a failed walk leaves the list as
  // it was.
  if (members.failed() || !members.close()) return nullptr;
  out.add(value, value + 1);
  for (int i = 0; i < count; ++i) {
    const Value& member = kept[order[i]];
    if (compact[order[i]]) {
      // Taking the document's own comma lets neighbouring kept members join into one piece, along
      // with the braces when they touch.
      if (i && member.begin[-1] == ',') out.add(member.begin - 1, member.begin);
      else if (i) out.add(",");
    } else {
      out.add(i ? kHeads[order[i]] : kHeads[order[i]].substr(1));
    }
    if (order[i] == kDist && dist) dist->write(out, member.begin, dist_value, member.end);
    else out.add(member.begin, member.end);
  }
  // The manifest's own hasInstallScript wins, whatever its value; otherwise the flag is derived
  // from `scripts`, which is itself dropped.
  if (!kept[kHasInstallScript].begin && scripts.begin && has_install_script(scripts.begin, doc_end))
    out.add(count ? ",\"hasInstallScript\":true" : "\"hasInstallScript\":true");
  out.add(members.close(), members.close() + 1);
  return members.close() + 1;
}

}  // namespace pkgdoc::package
