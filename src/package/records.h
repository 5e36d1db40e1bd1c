// Registry records read straight from the raw text of one JSON value: version
// manifests, maintainers, repositories and the document summary.
//
// Every record is read by one procedure, read_record, driven by a record
// description: the record's name, its members' JSON keys and kinds in
// declaration order, and the length text of its positional form. The same
// descriptions drive the JavaScript conversion, so the property order is the
// declaration order by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../json/reader.h"
#include "document.h"
#include "ordered_map.h"

namespace pkgdoc::package {

// Strings in document order, repeats kept.
using TextList = std::vector<std::string>;

struct Provenance {
  std::optional<std::string> predicateType;
};

struct Attestation {
  std::optional<std::string> url;
  std::optional<Provenance> provenance;
};

struct Signature {
  std::optional<std::string> sig;
  std::optional<std::string> keyid;
};

struct Dist {
  std::optional<std::string> tarball;
  std::optional<std::string> shasum;
  std::optional<std::string> integrity;
  std::optional<std::uint32_t> fileCount;
  std::optional<std::uint32_t> unpackedSize;
  std::optional<std::vector<Signature>> signatures;
  std::optional<Attestation> attestations;
};

struct Human {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> url;
};

struct Version {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::vector<Human>> maintainers;
  std::optional<Dist> dist;
  std::optional<TextList> funding;
  std::optional<TextMap> scripts;
  std::optional<Human> npmUser;  // _npmUser
  std::optional<std::string> description;
  std::optional<bool> hasShrinkwrap;  // _hasShrinkwrap
  std::optional<TextList> os;
  std::optional<TextList> cpu;
  std::optional<TextList> libc;
};

struct Repository {
  std::optional<std::string> type;
  std::optional<std::string> url;
};

// The repository either as a JSON string or as a Repository record.
using RepositoryRaw = std::variant<std::string, Repository>;

// The `time` member of the summary: the string-valued entries (absent when
// none was kept) and whether an `unpublished` member occurred.
struct TimeInfo {
  std::optional<TextMap> entries;
  bool unpublished = false;
};

struct MetaInfoRaw {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> readme;
  std::optional<RepositoryRaw> repository;
  std::optional<std::vector<Human>> maintainers;
  std::optional<TextMap> distTags;  // dist-tags
  TimeInfo time;
  TextList versions;  // the version keys, repeats kept
};

// ---------------------------------------------------------------------------
// Record descriptions

enum class MemberKind : std::uint8_t {
  kString,      // std::optional<std::string>
  kFlag,        // std::optional<bool>
  kCount,       // std::optional<std::uint32_t>
  kStringList,  // std::optional<TextList>
  kStringMap,   // std::optional<TextMap>
  kRecord,      // std::optional<R>
  kRecordList,  // std::optional<std::vector<R>>
  // The summary's own readers.
  kRepositoryRaw,  // std::optional<RepositoryRaw>; failures leave it absent
  kTime,           // TimeInfo; null is refused
  kVersionKeys,    // TextList; null is refused
};

struct RecordDesc;

struct MemberDesc {
  std::string_view key;       // the JSON key
  std::string_view property;  // the property name of the JavaScript shape
  MemberKind kind;
  const RecordDesc* record;  // kRecord and kRecordList
  void* (*slot)(void* record);
  // A positional form that ends where this member is due leaves it absent
  // instead of failing (three members of the summary).
  bool defaults_when_short;
};

// Type-erased access to an optional record and to an optional record list,
// for the reader and the conversion.
struct RecordDesc {
  std::string_view expected;     // "struct Version"
  std::string_view length_text;  // "struct Version with 12 elements"
  const MemberDesc* members;
  std::size_t count;
  std::size_t stride;                               // sizeof the record
  void* (*emplace)(void* slot);                     // engages std::optional<R>, gives R*
  const void* (*get)(const void* slot);             // the R* of std::optional<R>, or nullptr
  void* (*begin_list)(void* slot);                  // engages an empty list, gives the vector
  void* (*push)(void* list);                        // appends an R, gives it
  bool (*list)(const void* slot, const void** data, std::size_t* size);  // false when absent
};

extern const RecordDesc kVersionRecord;
extern const RecordDesc kDistRecord;
extern const RecordDesc kSignatureRecord;
extern const RecordDesc kAttestationRecord;
extern const RecordDesc kProvenanceRecord;
extern const RecordDesc kHumanRecord;
extern const RecordDesc kRepositoryRecord;
extern const RecordDesc kMetaInfoRecord;

// ---------------------------------------------------------------------------
// Reading

// Reads the raw text [begin, end) of one JSON value as the record `desc`
// into `out` (a default-constructed record of that type). On failure returns
// false and, when `error` is given, sets it to the full message: the base
// message and the position part within [begin, end). `out` is then partly
// filled and must be dropped.
//
// `validated` says that the text is part of a Package's bytes, which were
// checked at construction (well-formed, valid UTF-8): then the UTF-8 is not
// checked again and values that are not read are skimmed for their extent
// rather than parsed. Otherwise every byte is checked.
//
// A read without `error` is one whose failure is dropped (maintainers,
// repository, getLatestVersion): there a member whose name does not decode
// is passed over, as the member walks do, instead of failing the record.
[[nodiscard]] bool read_record(const RecordDesc& desc, const json::Byte* begin,
                               const json::Byte* end, void* out, std::string* error,
                               bool validated);

[[nodiscard]] inline bool read_version(const json::Byte* begin, const json::Byte* end,
                                       Version* out, std::string* error,
                                       bool validated = false) {
  return read_record(kVersionRecord, begin, end, out, error, validated);
}
[[nodiscard]] inline bool read_human(const json::Byte* begin, const json::Byte* end, Human* out,
                                     std::string* error, bool validated = false) {
  return read_record(kHumanRecord, begin, end, out, error, validated);
}
[[nodiscard]] inline bool read_repository(const json::Byte* begin, const json::Byte* end,
                                          Repository* out, std::string* error,
                                          bool validated = false) {
  return read_record(kRepositoryRecord, begin, end, out, error, validated);
}
[[nodiscard]] inline bool read_meta_info(const json::Byte* begin, const json::Byte* end,
                                         MetaInfoRaw* out, std::string* error,
                                         bool validated = false) {
  return read_record(kMetaInfoRecord, begin, end, out, error, validated);
}

// Reads [begin, end) as the either-form repository: the text form, or a
// Repository. Any failure gives "data did not match any variant of untagged
// enum RepositoryRaw" with the position part.
[[nodiscard]] bool read_repository_raw(const json::Byte* begin, const json::Byte* end,
                                       RepositoryRaw* out, std::string* error,
                                       bool validated = false);

// ---------------------------------------------------------------------------
// What the record-bearing members of a Package read; none of them looks at
// anything but the document bytes.

// The `maintainers` member: nullopt for a missing or null member, else the
// elements that read as a Human, in order (an array of any other type gives
// an empty list).
std::optional<std::vector<Human>> document_maintainers(const Document& doc);

// The `repository` member: nullopt when missing or unreadable.
std::optional<RepositoryRaw> document_repository(const Document& doc);

// Every manifest of `versions`, keyed by version in document order, the later
// duplicate winning. False with `error` set at the first manifest that fails.
[[nodiscard]] bool document_versions(const Document& doc, OrderedMap<Version>* out,
                                     std::string* error);

// The manifest named by the first string-valued `latest` tag; manifests that
// fail to read are passed over. False when there is none.
bool document_latest_version(const Document& doc, Version* out);
// The first manifest under `name` in `versions` that reads as a Version; the
// walk stops there.
bool document_version(const Document& doc, std::string_view name, Version* out);

}  // namespace pkgdoc::package
