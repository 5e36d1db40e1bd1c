// Shared by the fuzz targets: the check that aborts with a reason, the choice
// of a SIMD level per input, small JSON helpers, and a text form of records
// so that two ways of reading one can be compared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.h"
#include "json/reader.h"
#include "json/simd.h"
#include "package/document.h"
#include "package/document_records.h"
#include "package/record_reader.h"
#include "package/records.h"

namespace fuzz {

using pkgdoc::json::Byte;

#define FUZZ_CHECK(cond, what)                                                     \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, \
                   what, #cond);                                                   \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

// A member found by the oracles below: its raw value text, when found.
struct Member {
  bool found = false;
  const Byte* value_begin = nullptr;
  const Byte* value_end = nullptr;
};

// The first top-level member `key` of a document by the checked walk: the
// oracle for the walks over validated bytes.
inline Member checked_member(const pkgdoc::package::Value& doc,
                                              std::string_view key) {
  using pkgdoc::json::CheckedCursor;
  CheckedCursor members = CheckedCursor::members(doc.begin, doc.end);
  while (members.next()) {
    if (members.name() != key) continue;
    const Byte* end = members.value_end();
    if (!end) return {};
    return {true, members.value_begin(), end};
  }
  return {};
}

// A record read with its failure rendered as the module renders it.
template <class Read, class R>
bool read_with_message(Read read, const pkgdoc::json::Byte* begin, const pkgdoc::json::Byte* end,
                       R* out, std::string* message, bool validated = false) {
  const pkgdoc::json::Result outcome = read(begin, end, out, pkgdoc::package::ReadMode{validated});
  if (outcome.failed() && message) *message = pkgdoc::json::render(begin, end, outcome.fault);
  return outcome.found();
}

// The versions of a document likewise.
template <class Map>
bool versions_with_message(const pkgdoc::package::Value& doc, Map* out, std::string* message) {
  const pkgdoc::json::Result outcome = pkgdoc::package::document_versions(doc, out);
  if (outcome.failed() && message) *message = pkgdoc::json::render(doc.begin, doc.end, outcome.fault);
  return outcome.found();
}

// Every supported level in turn, chosen by one byte of the input, so that
// the corpus exercises all of them.
inline void pick_level(unsigned selector) {
  using pkgdoc::json::simd::Level;
  static const std::vector<Level> levels = [] {
    std::vector<Level> all;
    for (Level l : pkgdoc::json::simd::kLevels)
      if (pkgdoc::json::simd::level_supported(l)) all.push_back(l);
    return all;
  }();
  pkgdoc::json::simd::force_simd_level(levels[selector % levels.size()]);
}

// The input after its first byte, which picks the SIMD level, as an
// exact-size copy: the sanitizer flags any read past its end. False for an
// empty input.
inline bool take_input(const std::uint8_t* data, std::size_t size, std::vector<Byte>& copy) {
  if (size < 1) return false;
  pick_level(data[0]);
  copy.assign(data + 1, data + size);
  return true;
}

inline std::size_t at(const Byte* begin, const Byte* p) { return static_cast<std::size_t>(p - begin); }

// A JSON string literal for `text` (valid UTF-8 assumed): quotes, backslashes
// and control bytes escaped.
inline std::string quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Does the message end in a reader position part?
inline bool has_position(const std::string& message) {
  return message.find(" at line ") != std::string::npos &&
         message.find(" column ") != std::string::npos && !message.empty() &&
         message.back() == '\n';
}

// The elements of the array whose first byte is `value`, each as its raw
// text; stops quietly at the first fault.
inline std::vector<std::pair<const Byte*, const Byte*>> elements(const Byte* value, const Byte* end) {
  using namespace pkgdoc::json;
  std::vector<std::pair<const Byte*, const Byte*>> out;
  if (value >= end || *value != '[') return out;
  const Byte* p = skip_ws(value + 1, end);
  if (p < end && *p == ']') return out;
  for (;;) {
    Fault fault;
    const Byte* next = skip_value(p, end, fault);
    if (!next) return out;
    out.emplace_back(p, next);
    p = skip_ws(next, end);
    if (p >= end || *p != ',') return out;
    p = skip_ws(p + 1, end);
  }
}

// One member of an object as a walk over a Package sees it.
struct NamedMember {
  std::string name;
  const Byte* begin;  // the value's first byte
  const Byte* end;    // one past its last byte
};

// The members of the object whose first byte is `value`, from the reader's
// checking primitives, with the rule of the walks over a Package: a member
// whose name does not decode is passed over. Stops quietly at the first
// other fault; a value that is not an object has none.
inline std::vector<NamedMember> named_members(const Byte* value, const Byte* end) {
  using namespace pkgdoc::json;
  std::vector<NamedMember> out;
  if (value >= end || *value != '{') return out;
  const Byte* p = skip_ws(value + 1, end);
  if (p < end && *p == '}') return out;
  for (;;) {
    Fault fault;
    bool escaped = false;
    if (p >= end || *p != '"') return out;
    const Byte* name_end = skip_string(p, end, fault, escaped);
    if (!name_end) return out;
    std::string name;
    const bool named = decode_string(p, name_end, name) == Reason::kNone;
    p = skip_ws(name_end, end);
    if (p >= end || *p != ':') return out;
    p = skip_ws(p + 1, end);
    const Byte* next = skip_value(p, end, fault);
    if (!next) return out;
    if (named) out.push_back({std::move(name), p, next});
    p = skip_ws(next, end);
    if (p >= end || *p != ',') return out;
    p = skip_ws(p + 1, end);
  }
}

// The first member of that name, or nullptr.
inline const NamedMember* first_named(const std::vector<NamedMember>& members,
                                      std::string_view key) {
  for (const NamedMember& m : members)
    if (m.name == key) return &m;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Records as text: every member in declaration order, absent ones marked.

template <class R>
void dump_record(std::string& out, const R& record);

inline void dump_text(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

inline void dump_map(std::string& out, const pkgdoc::package::TextMap& map) {
  out += '{';
  for (const auto& entry : map.entries()) {
    dump_text(out, map.key(entry));
    out += '=';
    dump_text(out, map.value(entry));
    out += ';';
  }
  out += '}';
}

inline void dump_text(std::string& out, const pkgdoc::package::Text& text) {
  std::string scratch;
  dump_text(out, text.decoded(scratch));
}

template <class List>
void dump_list(std::string& out, const List& list) {
  out += '[';
  for (const auto& item : list) {
    dump_text(out, item);
    out += ';';
  }
  out += ']';
}

inline void dump_list(std::string& out, const pkgdoc::package::KeyList& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    dump_text(out, list[i]);
    out += ';';
  }
  out += ']';
}

inline void dump_repository(std::string& out, const pkgdoc::package::RepositoryRaw& repository) {
  if (const auto* text = std::get_if<std::string>(&repository)) {
    out += "text ";
    dump_text(out, *text);
  } else {
    dump_record(out, std::get<pkgdoc::package::Repository>(repository));
  }
}

// A member of each kind; '-' when absent.
inline void dump_member(std::string& out, const std::optional<pkgdoc::package::Text>& v) {
  if (v) dump_text(out, *v); else out += '-';
}
inline void dump_member(std::string& out, const std::optional<bool>& v) {
  out += v ? (*v ? "true" : "false") : "-";
}
inline void dump_member(std::string& out, const std::optional<std::uint32_t>& v) {
  out += v ? std::to_string(*v) : "-";
}
inline void dump_member(std::string& out, const std::optional<pkgdoc::package::TextList>& v) {
  if (v) dump_list(out, *v); else out += '-';
}
inline void dump_member(std::string& out, const std::optional<pkgdoc::package::TextMap>& v) {
  if (v) dump_map(out, *v); else out += '-';
}
inline void dump_member(std::string& out, const std::optional<pkgdoc::package::RepositoryRaw>& v) {
  if (v) dump_repository(out, *v); else out += '-';
}
inline void dump_member(std::string& out, const pkgdoc::package::TimeInfo& v) {
  out += v.unpublished ? "unpublished " : "published ";
  if (v.entries) dump_map(out, *v.entries); else out += '-';
}
template <class R>
void dump_member(std::string& out, const std::optional<R>& v) {
  if (v) dump_record(out, *v); else out += '-';
}
template <class R>
void dump_member(std::string& out, const std::optional<std::vector<R>>& v) {
  if (!v) {
    out += '-';
    return;
  }
  out += '[';
  for (const R& item : *v) dump_record(out, item);
  out += ']';
}

inline void dump_named(std::string& out, std::string_view key) {
  out += key;
  out += '=';
}

template <class R>
void dump_record(std::string& out, const R& record) {
  out += '(';
  pkgdoc::package::for_each_field<R>([&](const auto& field) {
    dump_named(out, field.key);
    dump_member(out, record.*field.member);
    out += ' ';
  });
  out += ')';
}

// The summary, member by member as a record's.
inline void dump_record(std::string& out, const pkgdoc::package::MetaInfoRaw& info) {
  out += '(';
  dump_named(out, "name"), dump_member(out, info.name), out += ' ';
  dump_named(out, "description"), dump_member(out, info.description), out += ' ';
  dump_named(out, "readme"), dump_member(out, info.readme), out += ' ';
  dump_named(out, "repository"), dump_member(out, info.repository), out += ' ';
  dump_named(out, "maintainers"), dump_member(out, info.maintainers), out += ' ';
  dump_named(out, "dist-tags"), dump_member(out, info.distTags), out += ' ';
  dump_named(out, "time"), dump_member(out, info.time), out += ' ';
  dump_named(out, "versions"), dump_list(out, info.versions), out += ' ';
  out += ')';
}

template <class R>
std::string dump(const R& record) {
  std::string out;
  dump_record(out, record);
  return out;
}

}  // namespace fuzz
