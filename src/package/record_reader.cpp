// The record reader (record_reader.h): a forward walk over one value's raw
// text, through the member cursor, filling a record member by member.
#include "record_reader.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

#include "../json/cursor.h"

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

// A forward reader over the raw text of one value. Every failure records
// what failed and where (when the caller wants to know) against the whole
// text and returns false, and every caller returns false at once, so the
// first failure is the one reported. Nesting is bounded by the record types, never by the input:
// values that are not read are skipped without recursion, by the reader's
// skip_value or, in validated text, by skip_validated_value.
class Reader {
 public:
  // `pass_unnamed`: a member whose name does not decode is passed over
  // instead of failing the read.
  Reader(const Byte* begin, const Byte* end, Fault* failure, bool validated, bool pass_unnamed)
      : begin_(begin),
        end_(end),
        p_(begin),
        failure_(failure),
        validated_(validated),
        unnamed_(pass_unnamed ? json::Unnamed::kPassOver : json::Unnamed::kFault) {}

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

  // What a record's walk does with each member: `read(i)` for the member
  // named keys[i], unless `seen` already has it (a duplicate, which fails);
  // any other member is passed over.
  template <class Read>
  auto by_key(const std::string_view* keys, std::size_t count, std::uint32_t& seen, Read& read) {
    return [this, keys, count, &seen, &read](std::string_view key) {
      for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] != key) continue;
        if (seen & (1u << i)) {
          Fault f{Reason::kDuplicateField, key_last_, nullptr};
          f.expected = keys[i];
          return fault(f);
        }
        seen |= 1u << i;
        return read(i);
      }
      return skip();
    };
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

  // Records the failure, rendered over this text.
  bool fault(const Fault& f) {
    if (failure_) {
      *failure_ = f;
      failure_->text_begin = begin_;
      failure_->text_end = end_;
    }
    return false;
  }

  // One past the latest value read.
  const Byte* position() const { return p_; }

  // Numbers the string members read from here on.
  void number_texts(TextIds* ids) { ids_ = ids; }
  // Gathers the lists and maps read from here on in `scratch`.
  void gather_in(ReadScratch* scratch) { scratch_ = scratch; }

 private:

  bool eof() { return fault({Reason::kEof, end_ > begin_ ? end_ - 1 : begin_, nullptr}); }

  // Skips whitespace; the next byte must exist.
  bool peek(Byte& c) {
    p_ = json::skip_ws(p_, end_);
    if (p_ == end_) return eof();
    c = *p_;
    return true;
  }

  // Skips the value at p_; last_ is its last byte.
  bool skip() {
    Fault f;
    const Byte* next = validated_ ? json::skip_validated_value(p_, end_) : json::skip_value(p_, end_, f);
    if (!next) return validated_ ? eof() : fault(f);
    last_ = next - 1;
    p_ = next;
    return true;
  }

  // The value at p_ is not of the member's type: the message describes it
  // and points at its last byte.
  bool wrong_type(std::string_view expected) {
    const Byte* start = p_;
    if (!skip()) return false;
    bool finite = true;
    (void)json::describe_value(start, p_, &finite);
    if (!finite) return fault({Reason::kFloatNotFinite, last_, nullptr});
    Fault f{Reason::kInvalidType, last_, start};
    f.expected = expected;
    return fault(f);
  }

  // The string at p_ (an opening quote) as a view of the raw bytes or, when
  // it has escapes, decoded into `scratch`; `*close` is its closing quote.
  bool read_string(std::string& scratch, std::string_view& out, const Byte** close) {
    Fault f;
    bool escaped = false;
    const Byte* next = json::skip_string(p_, end_, f, escaped);
    if (!next) return fault(f);
    if (!escaped) {
      out = std::string_view(reinterpret_cast<const char*>(p_ + 1),
                             static_cast<std::size_t>(next - p_ - 2));
    } else {
      scratch.clear();
      const Byte* at = nullptr;
      Reason reason = json::decode_string(p_, next, scratch, &at);
      if (reason != Reason::kNone) return fault({reason, at ? at : p_, nullptr});
      out = scratch;
    }
    *close = next - 1;
    p_ = next;
    return true;
  }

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

  // A string value at p_, decoded into `out`.
  bool string(std::string& out) {
    std::string_view view;
    if (!read_string(out, view, &last_)) return false;
    if (view.data() != out.data()) out.assign(view);
    return true;
  }

  // A string value at p_ as a view, valid until the next call.
  bool text(std::string_view& out) { return read_string(text_, out, &last_); }

  // Walks the members of the object at p_ through the member cursor: for
  // each, `on_member(name)` is called with p_ at the value and must consume
  // it. Validated text is walked with the policy that trusts it.
  template <class OnMember>
  bool members(OnMember&& on_member) {
    if (validated_) return walk(json::ValidatedCursor::members(p_, end_, unnamed_), on_member);
    return walk(json::CheckedCursor::members(p_, end_, unnamed_), on_member);
  }

  // Walks the elements of the array at p_ likewise: `on_element(c)` is
  // called with c the element's first byte.
  template <class OnElement>
  bool elements(OnElement&& on_element) {
    auto on_entry = [&](std::string_view) { return on_element(*p_); };
    if (validated_) return walk(json::ValidatedCursor::elements(p_, end_), on_entry);
    return walk(json::CheckedCursor::elements(p_, end_), on_entry);
  }

  template <class Entries, class OnEntry>
  bool walk(Entries entries, OnEntry& on_entry) {
    return each_entry(entries, on_entry) && closed(entries);
  }

  // Calls on_entry for each entry, up to where the walk ends; false when
  // one failed.
  template <class Entries, class OnEntry>
  bool each_entry(Entries& entries, OnEntry& on_entry) {
    while (entries.next()) {
      key_last_ = entries.name_last();
      p_ = entries.value_begin();
      if (!on_entry(entries.name())) return false;
      entries.value_read(p_);
    }
    return true;
  }

  // After a walk's last entry: the closing byte, or the walk's fault.
  template <class Entries>
  bool closed(const Entries& entries) {
    if (entries.failed()) return fault(entries.fault());
    last_ = entries.close();
    p_ = last_ + 1;
    return true;
  }

  // The members of a record at p_: by key from an object, by position from
  // an array. `read(i)` reads member i's value at p_; a positional form may
  // end before the members of `may_be_short` (a bit each).
  template <class Read>
  bool fields(std::string_view name, const std::string_view* keys, std::size_t count,
              std::uint32_t may_be_short, Read& read) {
    if (*p_ == '{') {
      std::uint32_t seen = 0;
      return members(by_key(keys, count, seen, read));
    }
    if (validated_)
      return positional(name, count, may_be_short, read, json::ValidatedCursor::elements(p_, end_));
    return positional(name, count, may_be_short, read, json::CheckedCursor::elements(p_, end_));
  }

  template <class Read, class Entries>
  bool positional(std::string_view name, std::size_t count, std::uint32_t may_be_short,
                  Read& read, Entries entries) {
    bool ended = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ended && !entries.next()) {
        if (!closed(entries)) return false;
        ended = true;
      }
      if (ended) {
        if (may_be_short & (1u << i)) continue;
        Fault f{Reason::kInvalidLength, last_, nullptr};
        f.expected = name;
        f.count = i;
        f.total = static_cast<std::uint32_t>(count);
        return fault(f);
      }
      p_ = entries.value_begin();
      if (!read(i)) return false;
      entries.value_read(p_);
    }
    if (ended) return true;
    // One element too many: the comma after the last one read is the fault.
    if (entries.next())
      return fault({Reason::kExpectedArrayCommaOrEnd, json::skip_ws(p_, end_), nullptr});
    return closed(entries);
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
      Reader inner(start, next, nullptr, validated_, unnamed_ == json::Unnamed::kPassOver);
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

  const Byte* begin_;
  const Byte* end_;
  const Byte* p_;
  const Byte* last_ = nullptr;      // last byte of the latest value or closing byte
  const Byte* key_last_ = nullptr;  // closing quote of the latest member name
  Fault* failure_;
  bool validated_;
  json::Unnamed unnamed_;
  std::string text_;  // decoded texts with escapes
  TextIds* ids_ = nullptr;
  ReadScratch* scratch_ = nullptr;
};

// The checks every top-level read makes before looking at the value.
bool check_text(const Byte* begin, const Byte* end, Fault* failure, bool validated) {
  auto length = static_cast<std::uint64_t>(end - begin);
  if (length >= (std::uint64_t{1} << 32)) {
    Fault f{Reason::kTooLarge, nullptr, nullptr};
    f.count = length;
    return Reader(begin, end, failure, false, false).fault(f);
  }
  if (!validated) {
    if (const Byte* bad = json::find_invalid_utf8(begin, end))
      return Reader(begin, end, failure, false, false).fault({Reason::kInvalidUtf8, bad, nullptr});
  }
  return true;
}

template <class R>
bool read(const Byte* begin, const Byte* end, R* out, Fault* failure, bool validated) {
  if (!check_text(begin, end, failure, validated)) return false;
  Reader reader(begin, end, failure, validated, !failure);
  return reader.top(Describe<R>::name, [&] { return reader.record(*out); });
}

}  // namespace

std::string_view Text::decoded(std::string& scratch) const {
  if (!escaped) return raw();
  scratch.clear();
  const auto* begin = reinterpret_cast<const Byte*>(quote);
  (void)json::decode_string(begin, begin + length + 2, scratch);  // checked when read
  return scratch;
}

bool read_version_at(const Byte* begin, const Byte* end, Version* out, const Byte** next,
                     TextIds* ids, ReadScratch* scratch) {
  if (begin == end || (*begin != '{' && *begin != '[')) return false;
  Reader reader(begin, end, nullptr, true, false);
  reader.number_texts(ids);
  reader.gather_in(scratch);
  if (!reader.record(*out)) return false;
  *next = reader.position();
  return true;
}

bool read_version(const Byte* begin, const Byte* end, Version* out, Fault* failure,
                  bool validated) {
  return read(begin, end, out, failure, validated);
}

bool read_human(const Byte* begin, const Byte* end, Human* out, Fault* failure,
                bool validated) {
  return read(begin, end, out, failure, validated);
}

bool read_repository(const Byte* begin, const Byte* end, Repository* out, Fault* failure,
                     bool validated) {
  return read(begin, end, out, failure, validated);
}

bool read_meta_info(const Byte* begin, const Byte* end, MetaInfoRaw* out, Fault* failure,
                    bool validated) {
  if (!check_text(begin, end, failure, validated)) return false;
  Reader reader(begin, end, failure, validated, !failure);
  return reader.top(kMetaInfoName, [&] { return reader.meta_info(*out); });
}

bool read_repository_raw(const Byte* begin, const Byte* end, RepositoryRaw* out,
                         Fault* failure, bool validated) {
  if (!check_text(begin, end, failure, validated)) return false;
  return Reader(begin, end, failure, validated, !failure).top_repository(out);
}

}  // namespace pkgdoc::package
