#include "abbreviate.h"

#include <cstring>

#include "../json/cursor.h"

namespace pkgdoc::package {

using json::ValidatedCursor;

void Abbreviated::copy_to(Byte* out) const {
  for (const Piece& piece : pieces_) {
    const Byte* from =
        piece.data ? piece.data : reinterpret_cast<const Byte*>(text_.data()) + piece.offset;
    std::memcpy(out, from, piece.size);
    out += piece.size;
  }
}

void Abbreviated::add(const Byte* begin, const Byte* end) {
  auto size = static_cast<std::uint32_t>(end - begin);
  pieces_.push_back({begin, 0, size});
  size_ += size;
}

void Abbreviated::add(const char* text) {
  const auto* bytes = reinterpret_cast<const Byte*>(text);
  add(bytes, bytes + std::strlen(text));
}

namespace {

// What a manifest keeps, in no particular order: the output follows the
// manifest's own order.
constexpr const char* kKept[] = {
    "name",           "version",
    "deprecated",     "dependencies",
    "optionalDependencies", "devDependencies",
    "bundleDependencies",   "bundledDependencies",
    "peerDependencies",     "peerDependenciesMeta",
    "acceptDependencies",   "bin",
    "directories",    "dist",
    "engines",        "os",
    "cpu",            "libc",
    "_hasShrinkwrap", "hasInstallScript",
};
constexpr int kKeptCount = sizeof(kKept) / sizeof(kKept[0]);
constexpr int kHasInstallScript = kKeptCount - 1;

// `"name":` and `,"name":` for each kept name, written once.
struct KeptHeads {
  std::string first[kKeptCount];
  std::string later[kKeptCount];
  std::uint8_t length[kKeptCount];
  KeptHeads() {
    for (int i = 0; i < kKeptCount; ++i) {
      first[i] = std::string("\"") + kKept[i] + "\":";
      later[i] = "," + first[i];
      length[i] = static_cast<std::uint8_t>(std::strlen(kKept[i]));
    }
  }
};
const KeptHeads& heads() {
  static const KeptHeads instance;
  return instance;
}

int kept_index(std::string_view name) {
  const KeptHeads& h = heads();
  for (int i = 0; i < kKeptCount; ++i) {
    if (h.length[i] == name.size() && std::memcmp(kKept[i], name.data(), name.size()) == 0)
      return i;
  }
  return -1;
}

struct Range {
  const Byte* begin = nullptr;
  const Byte* end = nullptr;
  bool is(Byte first) const { return begin && *begin == first; }
};

// A version: its name as decoded, and the text of its last manifest.
struct Manifest {
  Range text;
};

}  // namespace

void Abbreviated::add_name(std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::size_t at = text_.size();
  text_ += '"';
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += c;
    } else if (byte < 0x20) {
      text_ += "\\u00";
      text_ += kHex[byte >> 4];
      text_ += kHex[byte & 15];
    } else {
      text_ += c;
    }
  }
  text_ += "\":";
  auto size = static_cast<std::uint32_t>(text_.size() - at);
  pieces_.push_back({nullptr, static_cast<std::uint32_t>(at), size});
  size_ += size;
}

class AbbreviateWalk {
 public:
  AbbreviateWalk(const Document& doc, Abbreviated& out) : doc_(doc), out_(out) {}

  void run() {
    Range name, time, tags;
    bool versions = false;
    ValidatedCursor top = ValidatedCursor::members(doc_.begin, doc_.end);
    while (top.next()) {
      std::string_view key = top.name();
      if (key == "versions") {
        // Read in the same pass as the top level: it is most of the bytes.
        // A later `versions` replaces what an earlier one gave.
        const Byte* end = read_versions(top.value_begin());
        if (!end) break;
        top.value_read(end);
        versions = *top.value_begin() == '{';
        continue;
      }
      Range* slot = key == "name"        ? &name
                    : key == "time"      ? &time
                    : key == "dist-tags" ? &tags
                                         : nullptr;
      if (!slot) continue;
      const Byte* end = top.value_end();
      if (!end) break;
      *slot = {top.value_begin(), end};
    }
    out_.add("{");
    bool first = true;
    auto head = [&](const char* first_text, const char* later_text) {
      out_.add(first ? first_text : later_text);
      first = false;
    };
    if (name.is('"')) {
      head("\"name\":", ",\"name\":");
      out_.add(name.begin, name.end);
    }
    Range modified = last_member(time, "modified");
    if (modified.is('"')) {
      head("\"modified\":", ",\"modified\":");
      out_.add(modified.begin, modified.end);
    }
    if (tags.is('{')) {
      head("\"dist-tags\":", ",\"dist-tags\":");
      out_.add(tags.begin, tags.end);
    }
    head("\"versions\":{", ",\"versions\":{");
    if (versions) add_versions();
    out_.add("}}");
  }

 private:
  Range last_member(Range object, std::string_view key) {
    Range found;
    ValidatedCursor members = ValidatedCursor::members(object.begin, doc_.end);
    while (members.next()) {
      if (members.name() != key) continue;
      const Byte* end = members.value_end();
      if (!end) break;
      found = {members.value_begin(), end};
    }
    return found;
  }

  // The manifests of the `versions` value at `value`; one past its end, or
  // nullptr when the bytes end first.
  const Byte* read_versions(const Byte* value) {
    manifests_ = OrderedMap<Manifest>();
    if (*value != '{') return json::skip_validated_value(value, doc_.end);
    ValidatedCursor members = ValidatedCursor::members(value, doc_.end);
    while (members.next()) {
      const Byte* end = members.value_end();
      if (!end) return nullptr;
      manifests_.put(members.name(), Manifest{{members.value_begin(), end}});
    }
    return members.failed() || !members.close() ? nullptr : members.close() + 1;
  }

  void add_versions() {
    bool first = true;
    for (const auto& entry : manifests_.entries()) {
      std::string_view key = manifests_.key(entry);
      if (!first) out_.add(",");
      first = false;
      out_.add_name(key);
      add_manifest(entry.value.text);
    }
  }

  void add_manifest(Range manifest) {
    out_.add("{");
    if (!manifest.is('{')) {
      out_.add("}");
      return;
    }
    Range kept[kKeptCount];
    int order[kKeptCount];
    int count = 0;
    Range scripts;
    ValidatedCursor members = ValidatedCursor::members(manifest.begin, doc_.end);
    while (members.next()) {
      int index = kept_index(members.name());
      Range* slot = index >= 0 ? &kept[index] : members.name() == "scripts" ? &scripts : nullptr;
      if (!slot) continue;
      const Byte* end = members.value_end();
      if (!end) break;
      if (index >= 0 && !slot->begin) order[count++] = index;
      *slot = {members.value_begin(), end};
    }
    const KeptHeads& h = heads();
    for (int i = 0; i < count; ++i) {
      out_.add(i ? h.later[order[i]].c_str() : h.first[order[i]].c_str());
      out_.add(kept[order[i]].begin, kept[order[i]].end);
    }
    if (!kept[kHasInstallScript].begin && has_install_script(scripts))
      out_.add(count ? ",\"hasInstallScript\":true" : "\"hasInstallScript\":true");
    out_.add("}");
  }

  bool has_install_script(Range scripts) {
    ValidatedCursor members = ValidatedCursor::members(scripts.begin, doc_.end);
    while (members.next()) {
      std::string_view name = members.name();
      if (name == "preinstall" || name == "install" || name == "postinstall") return true;
    }
    return false;
  }

  const Document& doc_;
  Abbreviated& out_;
  OrderedMap<Manifest> manifests_;
};

void abbreviate(const Document& doc, Abbreviated& out) { AbbreviateWalk(doc, out).run(); }

}  // namespace pkgdoc::package
