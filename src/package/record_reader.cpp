// The record reader (record_reader.h): the members of each kind, the records
// and the summary, read over the walk of value_walk.h.
#include "record_reader.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

#include "value_walk.h"

namespace pkgdoc::package {

using json::Byte;
using json::Fault;
using json::Reason;

namespace {

// The summary's members, in declaration order. A positional form may end
// before the repository, `time` or the version keys; those are then left
// as they are.
constexpr std::string_view kMetaInfoName = "struct MetaInfoRaw";
constexpr std::string_view kMetaInfoKeys[] = {"name",        "description", "readme",
                                              "repository",  "maintainers", "dist-tags",
                                              "time",        "versions"};
constexpr std::uint32_t kMetaInfoMayBeShort = 1u << 3 | 1u << 6 | 1u << 7;

// The JSON keys of R, in declaration order.
template <class R>
constexpr auto keys_of() {
  return std::apply(
      [](const auto&... fields) {
        return std::array<std::string_view, sizeof...(fields)>{fields.key...};
      },
      Describe<R>::fields);
}

// Calls f(field) with member i of R; returns its answer.
template <class R, class F>
bool with_field(std::size_t i, F&& f) {
  return std::apply(
      [&](const auto&... fields) {
        std::size_t k = 0;
        bool ok = false;
        (void)((k++ == i ? (ok = f(fields), true) : false) || ...);
        return ok;
      },
      Describe<R>::fields);
}

// A forward reader over the raw text of one value, filling a record member
// by member. Nesting is bounded by the record types, never by the input.
class RecordReader : public ValueWalk {
 public:
  using ValueWalk::ValueWalk;

  // Top level: a record (read by `read`), then only whitespace.
  template <class Read>
  bool top(std::string_view name, Read&& read) {
    Byte c;
    if (!peek(c)) return false;
    if (c != '{' && c != '[') return wrong_type(name);
    if (!read()) return false;
    p_ = json::skip_ws(p_, end_);
    if (p_ != end_) return fault({Reason::kTrailing, p_, nullptr});
    return true;
  }

  // A record at p_, which must be its first byte.
  template <class R>
  bool top_record(R& out) {
    Byte c;
    if (!peek(c)) return false;
    if (c != '{' && c != '[') return wrong_type(Describe<R>::name);
    return record(out);
  }

  bool top_repository(RepositoryRaw* out) {
    Byte c;
    if (!peek(c)) return false;
    bool found = false;
    if (!repository_raw(out, &found)) return false;
    if (!found) return fault({Reason::kNoVariant, last_, nullptr});
    p_ = json::skip_ws(p_, end_);
    if (p_ != end_) return fault({Reason::kTrailing, p_, nullptr});
    return true;
  }

  // The record at p_ ('{' or '[').
  template <class R>
  bool record(R& out) {
    static constexpr auto keys = keys_of<R>();
    auto read = [&](std::size_t i) {
      return with_field<R>(i, [&](const auto& field) { return value(out.*field.member); });
    };
    return fields(Describe<R>::name, keys.data(), keys.size(), 0, read);
  }

  // Reads summary member i (as kMetaInfoKeys orders them) at p_ into `out`.
  auto meta_info_member(MetaInfoRaw& out) {
    return [this, &out](std::size_t i) {
      switch (i) {
        case 0: return value(out.name);
        case 1: return value(out.description);
        case 2: return value(out.readme);
        case 3: return repository(out.repository);
        case 4: return value(out.maintainers);
        case 5: return value(out.distTags);
        case 6: return time(out.time);
        default: return version_keys(out);
      }
    };
  }

  // The summary at p_ ('{' or '[').
  bool meta_info(MetaInfoRaw& out) {
    auto read = meta_info_member(out);
    return fields(kMetaInfoName, kMetaInfoKeys, std::size(kMetaInfoKeys), kMetaInfoMayBeShort,
                  read);
  }


  // Numbers the string members read from here on.
  void number_texts(TextIds* ids) { ids_ = ids; }
  // Gathers the lists and maps read from here on in `scratch`.
  void gather_in(ReadScratch* scratch) { scratch_ = scratch; }

 private:
  using ValueWalk::string;

  // A string value at p_ as a Text over its raw bytes. Escapes are decoded
  // once here, to check them; the record keeps only the raw bytes.
  bool string(Text& out) {
    Fault f;
    bool escaped = false;
    const Byte* next = json::skip_string(p_, end_, f, escaped);
    if (!next) return fault(f);
    if (escaped) {
      text_.clear();
      const Byte* at = nullptr;
      Reason reason = json::decode_string(p_, next, text_, &at);
      if (reason != Reason::kNone) return fault({reason, at ? at : p_, nullptr});
    }
    out.quote = reinterpret_cast<const char*>(p_);
    out.length = static_cast<std::uint32_t>(next - p_ - 2);
    out.escaped = escaped;
    out.id = ids_ ? ids_->id_of(out.quote + 1, out.length) : Text::kNoId;
    last_ = next - 1;
    p_ = next;
    return true;
  }


  // The value at p_ (whitespace skipped) into a member of each kind; null
  // leaves a member absent (skip checks the literal).
  bool value(std::optional<Text>& out) {
    const Byte c = *p_;
    if (c == 'n') return skip();
    if (c != '"') return wrong_type("a string");
    return string(out.emplace());
  }

  bool value(std::optional<bool>& out) {
    const Byte c = *p_;
    if (c == 'n') return skip();
    if (c != 't' && c != 'f') return wrong_type("a boolean");
    if (!skip()) return false;
    out.emplace(c == 't');
    return true;
  }

  template <class R>
  bool value(std::optional<R>& out) {
    static_assert(IsRecord<R>::value, "a member of a kind the reader does not know");
    const Byte c = *p_;
    if (c == 'n') return skip();
    if (c != '{' && c != '[') return wrong_type(Describe<R>::name);
    return record(out.emplace());
  }

  template <class R>
  bool value(std::optional<std::vector<R>>& out) {
    static_assert(IsRecord<R>::value, "a member of a kind the reader does not know");
    const Byte c = *p_;
    if (c == 'n') return skip();
    if (c != '[') return wrong_type("a sequence");
    std::vector<R>& list = scratch_ ? scratch_->gather<R>() : out.emplace();
    list.clear();
    const bool ok = elements([&](Byte e) {
      if (e != '{' && e != '[') return wrong_type(Describe<R>::name);
      return record(list.emplace_back());
    });
    if (ok && scratch_) copy_exact(out.emplace(), list);
    return ok;
  }

  bool value(std::optional<std::uint32_t>& out) {
    Byte c = *p_;
    if (c == 'n') return skip();  // null: absent; skip checks the literal
    if (c != '-' && (c < '0' || c > '9')) return wrong_type("u32");
    const Byte* start = p_;
    if (!skip()) return false;
    bool negative = c == '-';
    bool integral = true;
    bool overflow = false;
    std::uint64_t magnitude = 0;
    for (const Byte* q = start + negative; q < p_; ++q) {
      if (*q < '0' || *q > '9') {
        integral = false;
        break;
      }
      unsigned digit = *q - '0';
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
    bool fits = integral && !overflow && (!negative || magnitude <= kMostNegative);
    if (!fits) {
      // A fraction, an exponent, or more than 64 bits: not an integer at all.
      p_ = start;
      return wrong_type("u32");
    }
    if (negative && magnitude == 0) {
      out.emplace(0);
      return true;
    }
    if (negative || magnitude > std::numeric_limits<std::uint32_t>::max()) {
      return fault({Reason::kInvalidU32, last_, start});
    }
    out.emplace(static_cast<std::uint32_t>(magnitude));
    return true;
  }

  bool value(std::optional<TextList>& slot) {
    const Byte c = *p_;
    if (c == 'n') return skip();
    if (c != '[') return wrong_type("a sequence");
    TextList& out = scratch_ ? scratch_->texts : slot.emplace();
    out.clear();
    const bool ok = elements([&](Byte e) {
      if (e != '"') return wrong_type("a string");
      return string(out.emplace_back());
    });
    if (ok && scratch_) copy_exact(slot.emplace(), out);
    return ok;
  }

  bool value(std::optional<TextMap>& slot) {
    const Byte c = *p_;
    if (c == 'n') return skip();
    if (c != '{') return wrong_type("a map");
    TextMap& out = scratch_ ? scratch_->map : slot.emplace();
    out.clear();
    const bool ok = members([&](std::string_view name) {
      if (*p_ != '"') return wrong_type("a string");
      std::string_view value;
      if (!text(value)) return false;
      out.put(name, value);
      return true;
    });
    if (ok && scratch_) slot.emplace(out);
    return ok;
  }

  // The summary's own members.
  bool repository(std::optional<RepositoryRaw>& out) {
    if (*p_ == 'n') return skip();
    RepositoryRaw repository;
    bool found = false;
    if (!repository_raw(&repository, &found)) return false;
    if (found) out.emplace(std::move(repository));
    return true;
  }

  // The either-form repository at p_ (not null). Syntax faults fail the read;
  // a value that fits neither form leaves `found` false, the value consumed.
  bool repository_raw(RepositoryRaw* out, bool* found) {
    const Byte* start = p_;
    Byte c = *p_;
    if (!skip()) return false;  // the whole value is checked before either form is tried
    const Byte* next = p_;
    *found = false;
    if (c == '"') {
      p_ = start;
      std::string text;
      if (!string(text)) return false;
      *out = std::move(text);
      *found = true;
    } else if (c == '{' || c == '[') {
      RecordReader inner(start, next, validated_, unnamed_);  // its failure only means neither form
      Repository repository;
      if (inner.record(repository)) {
        *out = std::move(repository);
        *found = true;
      }
    }
    p_ = next;
    last_ = next - 1;
    return true;
  }

  bool time(TimeInfo& out) {
    if (*p_ != '{') return wrong_type("a time object");
    TextMap entries;
    bool ok = members([&](std::string_view name) {
      if (name == "unpublished") {
        out.unpublished = true;
        return skip();
      }
      if (*p_ != '"') return skip();  // only string values are kept
      std::string_view value;
      if (!text(value)) return false;
      entries.put(name, value);
      return true;
    });
    if (!ok) return false;
    if (!entries.empty()) out.entries.emplace(std::move(entries));
    return true;
  }

  bool version_keys(MetaInfoRaw& out) {
    if (*p_ != '{') return wrong_type("a map of version strings to objects");
    return members([&](std::string_view name) {
      out.versions.push_back(name);
      return skip();
    });
  }

  TextIds* ids_ = nullptr;
  ReadScratch* scratch_ = nullptr;
};

// The checks every top-level read makes before looking at the value.
json::Result check_text(const Byte* begin, const Byte* end, bool validated) {
  auto length = static_cast<std::uint64_t>(end - begin);
  RecordReader reader(begin, end, false, json::Unnamed::kFault);
  if (length >= (std::uint64_t{1} << 32)) {
    Fault f{Reason::kTooLarge, nullptr, nullptr};
    f.count = length;
    return reader.outcome(reader.fault(f));
  }
  if (!validated) {
    if (const Byte* bad = json::find_invalid_utf8(begin, end))
      return reader.outcome(reader.fault({Reason::kInvalidUtf8, bad, nullptr}));
  }
  return json::found();
}

template <class R>
json::Result read(const Byte* begin, const Byte* end, R* out, ReadMode mode) {
  json::Result checked = check_text(begin, end, mode.validated);
  if (checked.failed()) return checked;
  RecordReader reader(begin, end, mode.validated, mode.unnamed);
  return reader.outcome(reader.top(Describe<R>::name, [&] { return reader.record(*out); }));
}

}  // namespace

std::string_view Text::decoded(std::string& scratch) const {
  if (!escaped) return raw();
  scratch.clear();
  const auto* begin = reinterpret_cast<const Byte*>(quote);
  (void)json::decode_string(begin, begin + length + 2, scratch);  // checked when read
  return scratch;
}

json::Result read_version_at(const Byte* begin, const Byte* end, VersionRecord* out,
                             const Byte** next, TextIds* ids, ReadScratch* scratch) {
  RecordReader reader(begin, end, true, json::Unnamed::kFault);
  reader.number_texts(ids);
  reader.gather_in(scratch);
  if (!reader.top_record(*out)) return reader.outcome(false);
  *next = reader.position();
  return json::found();
}

json::Result read_version(const Byte* begin, const Byte* end, VersionRecord* out,
                          ReadMode mode) {
  return read(begin, end, out, mode);
}

json::Result read_human(const Byte* begin, const Byte* end, Human* out,
                          ReadMode mode) {
  return read(begin, end, out, mode);
}

json::Result read_repository(const Byte* begin, const Byte* end, Repository* out,
                          ReadMode mode) {
  return read(begin, end, out, mode);
}

json::Result read_meta_info(const Byte* begin, const Byte* end, MetaInfoRaw* out,
                            ReadMode mode) {
  json::Result checked = check_text(begin, end, mode.validated);
  if (checked.failed()) return checked;
  RecordReader reader(begin, end, mode.validated, mode.unnamed);
  return reader.outcome(reader.top(kMetaInfoName, [&] { return reader.meta_info(*out); }));
}

json::Result read_repository_raw(const Byte* begin, const Byte* end, RepositoryRaw* out,
                                 ReadMode mode) {
  json::Result checked = check_text(begin, end, mode.validated);
  if (checked.failed()) return checked;
  RecordReader reader(begin, end, mode.validated, mode.unnamed);
  return reader.outcome(reader.top_repository(out));
}

}  // namespace pkgdoc::package
