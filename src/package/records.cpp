#include "records.h"

#include <limits>

#include "walk.h"

namespace pkgdoc::package {

using json::Byte;
using json::Fault;
using json::Reason;
using json::ValidatedCursor;

// ---------------------------------------------------------------------------
// Descriptions

namespace {

template <class R, class T, T R::*M>
void* slot_of(void* record) {
  return &(static_cast<R*>(record)->*M);
}

template <class R>
void* emplace_record(void* slot) {
  return &static_cast<std::optional<R>*>(slot)->emplace();
}
template <class R>
const void* get_record(const void* slot) {
  const auto& held = *static_cast<const std::optional<R>*>(slot);
  return held ? &*held : nullptr;
}
template <class R>
void* begin_list(void* slot) {
  return &static_cast<std::optional<std::vector<R>>*>(slot)->emplace();
}
template <class R>
void* push_record(void* list) {
  return &static_cast<std::vector<R>*>(list)->emplace_back();
}
template <class R>
bool list_of(const void* slot, const void** data, std::size_t* size) {
  const auto& held = *static_cast<const std::optional<std::vector<R>>*>(slot);
  if (!held) return false;
  *data = held->data();
  *size = held->size();
  return true;
}

template <class R, std::size_t N>
constexpr RecordDesc describe(std::string_view expected, std::string_view length_text,
                              const MemberDesc (&members)[N]) {
  return {expected,        length_text,      members,        N,
          sizeof(R),       &emplace_record<R>, &get_record<R>, &begin_list<R>,
          &push_record<R>, &list_of<R>};
}

#define PKGDOC_SLOT(R, m) &slot_of<R, decltype(R::m), &R::m>
#define PKGDOC_MEMBER(R, key, m, kind, record) \
  {key, #m, MemberKind::kind, record, PKGDOC_SLOT(R, m), false}

using K = MemberKind;

const MemberDesc kProvenanceMembers[] = {
    PKGDOC_MEMBER(Provenance, "predicateType", predicateType, kString, nullptr),
};
const MemberDesc kAttestationMembers[] = {
    PKGDOC_MEMBER(Attestation, "url", url, kString, nullptr),
    PKGDOC_MEMBER(Attestation, "provenance", provenance, kRecord, &kProvenanceRecord),
};
const MemberDesc kSignatureMembers[] = {
    PKGDOC_MEMBER(Signature, "sig", sig, kString, nullptr),
    PKGDOC_MEMBER(Signature, "keyid", keyid, kString, nullptr),
};
const MemberDesc kDistMembers[] = {
    PKGDOC_MEMBER(Dist, "tarball", tarball, kString, nullptr),
    PKGDOC_MEMBER(Dist, "shasum", shasum, kString, nullptr),
    PKGDOC_MEMBER(Dist, "integrity", integrity, kString, nullptr),
    PKGDOC_MEMBER(Dist, "fileCount", fileCount, kCount, nullptr),
    PKGDOC_MEMBER(Dist, "unpackedSize", unpackedSize, kCount, nullptr),
    PKGDOC_MEMBER(Dist, "signatures", signatures, kRecordList, &kSignatureRecord),
    PKGDOC_MEMBER(Dist, "attestations", attestations, kRecord, &kAttestationRecord),
};
const MemberDesc kHumanMembers[] = {
    PKGDOC_MEMBER(Human, "name", name, kString, nullptr),
    PKGDOC_MEMBER(Human, "email", email, kString, nullptr),
    PKGDOC_MEMBER(Human, "url", url, kString, nullptr),
};
const MemberDesc kVersionMembers[] = {
    PKGDOC_MEMBER(Version, "name", name, kString, nullptr),
    PKGDOC_MEMBER(Version, "version", version, kString, nullptr),
    PKGDOC_MEMBER(Version, "maintainers", maintainers, kRecordList, &kHumanRecord),
    PKGDOC_MEMBER(Version, "dist", dist, kRecord, &kDistRecord),
    PKGDOC_MEMBER(Version, "funding", funding, kStringList, nullptr),
    PKGDOC_MEMBER(Version, "scripts", scripts, kStringMap, nullptr),
    PKGDOC_MEMBER(Version, "_npmUser", npmUser, kRecord, &kHumanRecord),
    PKGDOC_MEMBER(Version, "description", description, kString, nullptr),
    PKGDOC_MEMBER(Version, "_hasShrinkwrap", hasShrinkwrap, kFlag, nullptr),
    PKGDOC_MEMBER(Version, "os", os, kStringList, nullptr),
    PKGDOC_MEMBER(Version, "cpu", cpu, kStringList, nullptr),
    PKGDOC_MEMBER(Version, "libc", libc, kStringList, nullptr),
};
const MemberDesc kRepositoryMembers[] = {
    PKGDOC_MEMBER(Repository, "type", type, kString, nullptr),
    PKGDOC_MEMBER(Repository, "url", url, kString, nullptr),
};
// The summary's JavaScript shape is built by hand (distTags, isUnpublished,
// versionKeys), so its property names are informative only.
const MemberDesc kMetaInfoMembers[] = {
    {"name", "name", K::kString, nullptr, PKGDOC_SLOT(MetaInfoRaw, name), false},
    {"description", "description", K::kString, nullptr, PKGDOC_SLOT(MetaInfoRaw, description),
     false},
    {"readme", "readme", K::kString, nullptr, PKGDOC_SLOT(MetaInfoRaw, readme), false},
    {"repository", "repository", K::kRepositoryRaw, nullptr,
     PKGDOC_SLOT(MetaInfoRaw, repository), true},
    {"maintainers", "maintainers", K::kRecordList, &kHumanRecord,
     PKGDOC_SLOT(MetaInfoRaw, maintainers), false},
    {"dist-tags", "distTags", K::kStringMap, nullptr, PKGDOC_SLOT(MetaInfoRaw, distTags), false},
    {"time", "time", K::kTime, nullptr, PKGDOC_SLOT(MetaInfoRaw, time), true},
    {"versions", "versionKeys", K::kVersionKeys, nullptr, PKGDOC_SLOT(MetaInfoRaw, versions),
     true},
};

#undef PKGDOC_MEMBER
#undef PKGDOC_SLOT

}  // namespace

const RecordDesc kProvenanceRecord = describe<Provenance>(
    "struct Provenance", "struct Provenance with 1 element", kProvenanceMembers);
const RecordDesc kAttestationRecord = describe<Attestation>(
    "struct Attestation", "struct Attestation with 2 elements", kAttestationMembers);
const RecordDesc kSignatureRecord = describe<Signature>(
    "struct Signature", "struct Signature with 2 elements", kSignatureMembers);
const RecordDesc kDistRecord =
    describe<Dist>("struct Dist", "struct Dist with 7 elements", kDistMembers);
const RecordDesc kHumanRecord =
    describe<Human>("struct Human", "struct Human with 3 elements", kHumanMembers);
const RecordDesc kVersionRecord =
    describe<Version>("struct Version", "struct Version with 12 elements", kVersionMembers);
const RecordDesc kRepositoryRecord = describe<Repository>(
    "struct Repository", "struct Repository with 2 elements", kRepositoryMembers);
const RecordDesc kMetaInfoRecord = describe<MetaInfoRaw>(
    "struct MetaInfoRaw", "struct MetaInfoRaw with 8 elements", kMetaInfoMembers);

// ---------------------------------------------------------------------------
// The reader

namespace {

constexpr std::string_view kNoVariant =
    "data did not match any variant of untagged enum RepositoryRaw";

// A forward cursor over the raw text of one value. Every failure records its
// message (when the caller wants one) against the whole text and returns
// false, and every caller returns false at once, so the first failure is the
// one reported. Nesting is bounded by the record schema, never by the input:
// values that are not read are skipped without recursion, by the reader's
// skip_value or, in validated text, by the skim of walk.h.
class Cursor {
 public:
  // `pass_unnamed`: a member whose name does not decode is passed over
  // instead of failing the read.
  Cursor(const Byte* begin, const Byte* end, std::string* error, bool validated,
         bool pass_unnamed)
      : begin_(begin),
        end_(end),
        p_(begin),
        error_(error),
        validated_(validated),
        unnamed_(pass_unnamed ? json::Unnamed::kPassOver : json::Unnamed::kFault) {}

  // Top level: a record, then only whitespace.
  bool top(const RecordDesc& desc, void* out) {
    Byte c;
    if (!peek(c)) return false;
    if (c != '{' && c != '[') return wrong_type(desc.expected);
    if (!record(desc, out)) return false;
    p_ = json::skip_ws(p_, end_);
    if (p_ != end_) return fault({Reason::kTrailing, p_, nullptr});
    return true;
  }

  bool top_repository(RepositoryRaw* out) {
    Byte c;
    if (!peek(c)) return false;
    bool found = false;
    if (!repository_raw(out, &found)) return false;
    if (!found) return fail(kNoVariant, last_);
    p_ = json::skip_ws(p_, end_);
    if (p_ != end_) return fault({Reason::kTrailing, p_, nullptr});
    return true;
  }

  bool fail(std::string_view base, const Byte* at) {
    if (error_) {
      error_->assign(base.data(), base.size());
      *error_ += json::position_part(begin_, end_, clamp(at));
    }
    return false;
  }

  bool fault(const Fault& f) {
    if (error_) *error_ = json::render(begin_, end_, f);
    return false;
  }

 private:
  const Byte* clamp(const Byte* at) const { return at > end_ ? end_ : at < begin_ ? begin_ : at; }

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
    std::string found = json::describe_value(start, p_, &finite);
    if (!finite) return fault({Reason::kFloatNotFinite, last_, nullptr});
    std::string base = "invalid type: ";
    base += found;
    base += ", expected ";
    base += expected;
    return fail(base, last_);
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
    while (entries.next()) {
      key_last_ = entries.name_last();
      p_ = entries.value_begin();
      if (!on_entry(entries.name())) return false;
      entries.value_read(p_);
    }
    return closed(entries);
  }

  // After a walk's last entry: the closing byte, or the walk's fault.
  template <class Entries>
  bool closed(const Entries& entries) {
    if (entries.failed()) return fault(entries.fault());
    last_ = entries.close();
    p_ = last_ + 1;
    return true;
  }

  bool record(const RecordDesc& desc, void* out) {
    return *p_ == '{' ? object_form(desc, out) : positional_form(desc, out);
  }

  bool object_form(const RecordDesc& desc, void* out) {
    std::uint32_t seen = 0;
    return members([&](std::string_view name) {
      for (std::size_t i = 0; i < desc.count; ++i) {
        const MemberDesc& member = desc.members[i];
        if (member.key != name) continue;
        if (seen & (1u << i)) {
          std::string base = "duplicate field `";
          base += member.key;
          base += '`';
          return fail(base, key_last_);
        }
        seen |= 1u << i;
        return value(member, out);
      }
      return skip();
    });
  }

  bool positional_form(const RecordDesc& desc, void* out) {
    if (validated_) return positional(desc, out, json::ValidatedCursor::elements(p_, end_));
    return positional(desc, out, json::CheckedCursor::elements(p_, end_));
  }

  template <class Entries>
  bool positional(const RecordDesc& desc, void* out, Entries entries) {
    bool ended = false;
    for (std::size_t i = 0; i < desc.count; ++i) {
      const MemberDesc& member = desc.members[i];
      if (!ended && !entries.next()) {
        if (!closed(entries)) return false;
        ended = true;
      }
      if (ended) {
        if (member.defaults_when_short) continue;
        std::string base = "invalid length " + std::to_string(i) + ", expected ";
        base += desc.length_text;
        return fail(base, last_);
      }
      p_ = entries.value_begin();
      if (!value(member, out)) return false;
      entries.value_read(p_);
    }
    if (ended) return true;
    // One element too many: the comma after the last one read is the fault.
    if (entries.next())
      return fault({Reason::kExpectedArrayCommaOrEnd, json::skip_ws(p_, end_), nullptr});
    return closed(entries);
  }

  // Reads the value at p_ (whitespace skipped) into the member's slot.
  bool value(const MemberDesc& member, void* record) {
    void* slot = member.slot(record);
    Byte c = *p_;
    if (c == 'n' && member.kind != MemberKind::kTime && member.kind != MemberKind::kVersionKeys)
      return skip();  // null: absent; skip checks the literal
    switch (member.kind) {
      case MemberKind::kString:
        if (c != '"') return wrong_type("a string");
        return string(static_cast<std::optional<std::string>*>(slot)->emplace());
      case MemberKind::kFlag:
        if (c != 't' && c != 'f') return wrong_type("a boolean");
        if (!skip()) return false;
        static_cast<std::optional<bool>*>(slot)->emplace(c == 't');
        return true;
      case MemberKind::kCount:
        return count(*static_cast<std::optional<std::uint32_t>*>(slot));
      case MemberKind::kStringList:
        if (c != '[') return wrong_type("a sequence");
        return string_list(static_cast<std::optional<TextList>*>(slot)->emplace());
      case MemberKind::kStringMap:
        if (c != '{') return wrong_type("a map");
        return string_map(static_cast<std::optional<TextMap>*>(slot)->emplace());
      case MemberKind::kRecord:
        if (c != '{' && c != '[') return wrong_type(member.record->expected);
        return this->record(*member.record, member.record->emplace(slot));
      case MemberKind::kRecordList:
        if (c != '[') return wrong_type("a sequence");
        return record_list(*member.record, member.record->begin_list(slot));
      case MemberKind::kRepositoryRaw: {
        RepositoryRaw repository;
        bool found = false;
        if (!repository_raw(&repository, &found)) return false;
        if (found) static_cast<std::optional<RepositoryRaw>*>(slot)->emplace(std::move(repository));
        return true;
      }
      case MemberKind::kTime:
        if (c != '{') return wrong_type("a time object");
        return time(*static_cast<TimeInfo*>(slot));
      case MemberKind::kVersionKeys:
        if (c != '{') return wrong_type("a map of version strings to objects");
        return version_keys(*static_cast<TextList*>(slot));
    }
    return skip();
  }

  bool count(std::optional<std::uint32_t>& out) {
    Byte c = *p_;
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
      std::string base = "invalid value: " + json::describe_value(start, p_) + ", expected u32";
      return fail(base, last_);
    }
    out.emplace(static_cast<std::uint32_t>(magnitude));
    return true;
  }

  bool string_list(TextList& out) {
    return elements([&](Byte c) {
      if (c != '"') return wrong_type("a string");
      return string(out.emplace_back());
    });
  }

  bool string_map(TextMap& out) {
    return members([&](std::string_view name) {
      if (*p_ != '"') return wrong_type("a string");
      std::string_view value;
      if (!text(value)) return false;
      out.put(name, value);
      return true;
    });
  }

  bool record_list(const RecordDesc& desc, void* list) {
    return elements([&](Byte c) {
      if (c != '{' && c != '[') return wrong_type(desc.expected);
      return record(desc, desc.push(list));
    });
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
      Cursor inner(start, next, nullptr, validated_, unnamed_ == json::Unnamed::kPassOver);
      Repository repository;
      if (inner.record(kRepositoryRecord, &repository)) {
        *out = std::move(repository);
        *found = true;
      }
    }
    p_ = next;
    last_ = next - 1;
    return true;
  }

  bool time(TimeInfo& out) {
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

  bool version_keys(TextList& out) {
    return members([&](std::string_view name) {
      out.emplace_back(name);
      return skip();
    });
  }

  const Byte* begin_;
  const Byte* end_;
  const Byte* p_;
  const Byte* last_ = nullptr;      // last byte of the latest value or closing byte
  const Byte* key_last_ = nullptr;  // closing quote of the latest member name
  std::string* error_;
  bool validated_;
  json::Unnamed unnamed_;
  std::string text_;  // decoded texts with escapes
};

// The checks every top-level read makes before looking at the value.
bool check_text(const Byte* begin, const Byte* end, std::string* error, bool validated) {
  auto length = static_cast<std::uint64_t>(end - begin);
  if (length >= (std::uint64_t{1} << 32)) {
    if (error)
      *error = "Only support JSON less than 4 GB, the input JSON is too large here, len is " +
               std::to_string(length);
    return false;
  }
  if (!validated) {
    if (const Byte* bad = json::find_invalid_utf8(begin, end))
      return Cursor(begin, end, error, false, false).fault({Reason::kInvalidUtf8, bad, nullptr});
  }
  return true;
}

}  // namespace

bool read_record(const RecordDesc& desc, const Byte* begin, const Byte* end, void* out,
                 std::string* error, bool validated) {
  if (!check_text(begin, end, error, validated)) return false;
  return Cursor(begin, end, error, validated, !error).top(desc, out);
}

bool read_repository_raw(const Byte* begin, const Byte* end, RepositoryRaw* out,
                         std::string* error, bool validated) {
  if (!check_text(begin, end, error, validated)) return false;
  return Cursor(begin, end, error, validated, !error).top_repository(out);
}

// ---------------------------------------------------------------------------
// Package members

// The walks below go over a Package's validated bytes: values that are passed
// over are skimmed (walk.h), and records are read without checking again.

std::optional<std::vector<Human>> document_maintainers(const Document& doc) {
  const Byte* p = member_value(doc, "maintainers");
  if (!p || *p == 'n') return std::nullopt;
  std::vector<Human> humans;
  if (*p != '[') return humans;
  // Each element is read by itself; one that fails is left out.
  ValidatedCursor elements = ValidatedCursor::elements(p, doc.end);
  while (elements.next()) {
    const Byte* next = elements.value_end();
    if (!next) break;
    Human human;
    if (read_human(elements.value_begin(), next, &human, nullptr, true))
      humans.push_back(std::move(human));
  }
  return humans;
}

std::optional<RepositoryRaw> document_repository(const Document& doc) {
  Member member = find_validated_member(doc, "repository");
  if (!member.found) return std::nullopt;
  if (*member.value_begin == '"') {
    std::string scratch;
    std::string_view text;
    if (!json::string_text(member.value_begin, member.value_end, scratch, text))
      return std::nullopt;
    return RepositoryRaw(std::string(text));
  }
  Repository repository;
  if (!read_repository(member.value_begin, member.value_end, &repository, nullptr, true))
    return std::nullopt;
  return RepositoryRaw(std::move(repository));
}

bool document_versions(const Document& doc, OrderedMap<Version>* out, std::string* error) {
  ValidatedCursor versions = ValidatedCursor::members(member_value(doc, "versions"), doc.end);
  while (versions.next()) {
    const Byte* begin = versions.value_begin();
    const Byte* end = versions.value_end();
    if (!end) break;
    Version version;
    if (!read_version(begin, end, &version, error, true)) return false;
    out->put(versions.name(), std::move(version));
  }
  return true;
}

bool document_latest_version(const Document& doc, Version* out) {
  std::string latest;
  bool have_latest = false;
  ValidatedCursor tags = ValidatedCursor::members(member_value(doc, "dist-tags"), doc.end);
  std::string scratch;
  while (tags.next()) {
    if (tags.name() != "latest" || *tags.value_begin() != '"') continue;
    const Byte* end = tags.value_end();
    std::string_view text;
    if (!end || !json::string_text(tags.value_begin(), end, scratch, text)) continue;
    latest.assign(text.data(), text.size());
    have_latest = true;
    break;
  }
  return have_latest && document_version(doc, latest, out);
}

bool document_version(const Document& doc, std::string_view name, Version* out) {
  // Only manifests under the name are read; the others are skimmed.
  ValidatedCursor candidates = ValidatedCursor::members(member_value(doc, "versions"), doc.end);
  while (candidates.next()) {
    if (candidates.name() != name) continue;
    const Byte* end = candidates.value_end();
    if (!end) break;
    Version version;
    if (read_version(candidates.value_begin(), end, &version, nullptr, true)) {
      *out = std::move(version);
      return true;
    }
  }
  return false;
}

}  // namespace pkgdoc::package
