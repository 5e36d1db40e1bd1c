// Registry records (version manifests, maintainers, repositories and the
// document summary) and their descriptions: for each record type its name
// and its members' JSON keys and property names, in declaration order. A
// member's kind is its C++ type, so a description cannot disagree with the
// record. The reader (record_reader.h), the JavaScript conversion and the
// fuzz targets all walk the descriptions, so the property order is the
// declaration order by construction. The summary, MetaInfoRaw, has members
// of kinds of its own and is read by a function of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "ordered_map.h"
#include "text_hash.h"

namespace pkgdoc::package {

// A string member: the bytes between its quotes in the text read, which
// must outlive the record, so that reading a manifest allocates nothing for
// its strings. A string with escapes (checked when read) is decoded where it
// is used.
struct Text {
  // Every text takes three bytes (its quotes and a separator) of a text
  // shorter than 4 GiB, so numbers fit in 31 bits; the flag takes the last,
  // keeping a record's many texts at 16 bytes each.
  static constexpr std::uint32_t kNoId = 0x7FFFFFFFu;

  Text() : id(kNoId), escaped(false) {}

  const char* quote = nullptr;  // the opening quote
  std::uint32_t length = 0;     // the bytes between the quotes
  // The number TextIds gave the text when it was read with one, else kNoId.
  std::uint32_t id : 31;
  std::uint32_t escaped : 1;

  // The bytes between the quotes.
  std::string_view raw() const { return std::string_view(quote + 1, length); }
  // The text: the raw bytes, or decoded into `scratch` when it has escapes.
  std::string_view decoded(std::string& scratch) const;
};

// Numbers the texts of one read, the same raw bytes under the same number,
// so that a conversion makes each distinct text once without looking at its
// bytes again (by then long out of the cache). The texts are compared while
// they are read, their bytes still at hand. One direct-mapped slot per hash:
// a text that lands on a taken slot replaces it, so the table never grows
// and crafted texts cost no probing; a text seen again after its slot was
// taken gets a new number, which costs a conversion only a string made twice.
class TextIds {
 public:
  // Texts within the 4 GiB that start at `base`: a slot holds its text as
  // an offset, keeping it at 16 bytes.
  explicit TextIds(const void* base) : base_(static_cast<const char*>(base)) {}

  // The number of the text whose raw bytes are [data, data + size).
  std::uint32_t id_of(const char* data, std::uint32_t size) {
    if (slots_.empty()) slots_.resize(std::size_t{1} << kBits);
    const std::uint32_t hash = text_hash32(std::string_view(data, size));
    const auto offset = static_cast<std::uint32_t>(data - base_);
    Slot& slot = slots_[hash >> (32 - kBits)];
    if (slot.id != Text::kNoId && slot.hash == hash && slot.size == size &&
        std::memcmp(base_ + slot.offset, data, size) == 0) {
      slot.offset = offset;  // the latest occurrence is the one likeliest still cached
      return slot.id;
    }
    slot = {offset, size, hash, count_};
    return count_++;
  }
  // How many numbers were given.
  std::uint32_t size() const { return count_; }

 private:
  struct Slot {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
    std::uint32_t id = Text::kNoId;
  };
  static constexpr std::size_t kBits = 12;

  const char* base_;
  std::vector<Slot> slots_;
  std::uint32_t count_ = 0;
};

// Strings in document order, repeats kept.
using TextList = std::vector<Text>;

struct Provenance {
  std::optional<Text> predicateType;
};

struct Attestation {
  std::optional<Text> url;
  std::optional<Provenance> provenance;
};

struct Signature {
  std::optional<Text> sig;
  std::optional<Text> keyid;
};

struct Dist {
  std::optional<Text> tarball;
  std::optional<Text> shasum;
  std::optional<Text> integrity;
  std::optional<std::uint32_t> fileCount;
  std::optional<std::uint32_t> unpackedSize;
  std::optional<std::vector<Signature>> signatures;
  std::optional<Attestation> attestations;
};

struct Human {
  std::optional<Text> name;
  std::optional<Text> email;
  std::optional<Text> url;
};

struct VersionRecord {
  std::optional<Text> name;
  std::optional<Text> version;
  std::optional<std::vector<Human>> maintainers;
  std::optional<Dist> dist;
  std::optional<TextList> funding;
  std::optional<TextMap> scripts;
  std::optional<Human> npmUser;  // _npmUser
  std::optional<Text> description;
  std::optional<bool> hasShrinkwrap;  // _hasShrinkwrap
  std::optional<TextList> os;
  std::optional<TextList> cpu;
  std::optional<TextList> libc;
};

// Buffers that reading many manifests reuses from one to the next: each list
// or map is gathered in one, then copied out at its final size, so that a
// manifest's lists cost an allocation each instead of one per doubling.
struct ReadScratch {
  std::vector<Human> humans;
  std::vector<Signature> signatures;
  TextList texts;
  TextMap map;

  // The buffer for a list of records R.
  template <class R>
  std::vector<R>& gather() {
    static_assert(std::is_same_v<R, Human> || std::is_same_v<R, Signature>,
                  "a list of records with no buffer to gather in");
    if constexpr (std::is_same_v<R, Human>) return humans;
    else return signatures;
  }
};

struct Repository {
  std::optional<Text> type;
  std::optional<Text> url;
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
  std::optional<Text> name;
  std::optional<Text> description;
  std::optional<Text> readme;
  std::optional<RepositoryRaw> repository;
  std::optional<std::vector<Human>> maintainers;
  std::optional<TextMap> distTags;  // dist-tags
  TimeInfo time;
  // The version keys, repeats kept, decoded.
  KeyList versions;
};

// ---------------------------------------------------------------------------
// Descriptions

// One described member of record R, of type T.
template <class R, class T>
struct Field {
  using Type = T;
  std::string_view key;       // the JSON key
  std::string_view property;  // the property name of the JavaScript shape
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, std::string_view property, T R::*member) {
  return {key, property, member};
}
// A member whose property is named as its key.
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, key, member};
}

// Describe<R>::name, the record as messages name it ("struct Version"), and
// Describe<R>::fields, a tuple of Field in declaration order.
template <class R>
struct Describe;

template <>
struct Describe<Provenance> {
  static constexpr std::string_view name = "struct Provenance";
  static constexpr auto fields =
      std::make_tuple(field("predicateType", &Provenance::predicateType));
};

template <>
struct Describe<Attestation> {
  static constexpr std::string_view name = "struct Attestation";
  static constexpr auto fields = std::make_tuple(field("url", &Attestation::url),
                                                 field("provenance", &Attestation::provenance));
};

template <>
struct Describe<Signature> {
  static constexpr std::string_view name = "struct Signature";
  static constexpr auto fields =
      std::make_tuple(field("sig", &Signature::sig), field("keyid", &Signature::keyid));
};

template <>
struct Describe<Dist> {
  static constexpr std::string_view name = "struct Dist";
  static constexpr auto fields = std::make_tuple(
      field("tarball", &Dist::tarball), field("shasum", &Dist::shasum),
      field("integrity", &Dist::integrity), field("fileCount", &Dist::fileCount),
      field("unpackedSize", &Dist::unpackedSize), field("signatures", &Dist::signatures),
      field("attestations", &Dist::attestations));
};

template <>
struct Describe<Human> {
  static constexpr std::string_view name = "struct Human";
  static constexpr auto fields = std::make_tuple(
      field("name", &Human::name), field("email", &Human::email), field("url", &Human::url));
};

template <>
struct Describe<VersionRecord> {
  static constexpr std::string_view name = "struct Version";
  static constexpr auto fields = std::make_tuple(
      field("name", &VersionRecord::name), field("version", &VersionRecord::version),
      field("maintainers", &VersionRecord::maintainers), field("dist", &VersionRecord::dist),
      field("funding", &VersionRecord::funding), field("scripts", &VersionRecord::scripts),
      field("_npmUser", "npmUser", &VersionRecord::npmUser),
      field("description", &VersionRecord::description),
      field("_hasShrinkwrap", "hasShrinkwrap", &VersionRecord::hasShrinkwrap),
      field("os", &VersionRecord::os), field("cpu", &VersionRecord::cpu), field("libc", &VersionRecord::libc));
};

template <>
struct Describe<Repository> {
  static constexpr std::string_view name = "struct Repository";
  static constexpr auto fields =
      std::make_tuple(field("type", &Repository::type), field("url", &Repository::url));
};

// Whether R is a described record.
template <class R, class = void>
struct IsRecord : std::false_type {};
template <class R>
struct IsRecord<R, std::void_t<decltype(Describe<R>::fields)>> : std::true_type {};

// The kinds a described member may have, each absent when the member is
// missing or null: a string, a flag, a count, a list or map of strings, a
// record, a list of records.
template <class T>
struct IsMemberType : std::false_type {};
template <>
struct IsMemberType<std::optional<Text>> : std::true_type {};
template <>
struct IsMemberType<std::optional<bool>> : std::true_type {};
template <>
struct IsMemberType<std::optional<std::uint32_t>> : std::true_type {};
template <>
struct IsMemberType<std::optional<TextList>> : std::true_type {};
template <>
struct IsMemberType<std::optional<TextMap>> : std::true_type {};
template <class R>
struct IsMemberType<std::optional<R>> : IsRecord<R> {};
template <class R>
struct IsMemberType<std::optional<std::vector<R>>> : IsRecord<R> {};

template <class R>
using FieldsOf = std::remove_const_t<decltype(Describe<R>::fields)>;

// Calls f(field) for each member of R in declaration order.
template <class R, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... fields) { (f(fields), ...); }, Describe<R>::fields);
}

template <class Fields>
struct AllMemberTypes;
template <class... F>
struct AllMemberTypes<std::tuple<F...>>
    : std::bool_constant<(IsMemberType<typename F::Type>::value && ...)> {};

static_assert(AllMemberTypes<FieldsOf<Provenance>>::value &&
                  AllMemberTypes<FieldsOf<Attestation>>::value &&
                  AllMemberTypes<FieldsOf<Signature>>::value &&
                  AllMemberTypes<FieldsOf<Dist>>::value && AllMemberTypes<FieldsOf<Human>>::value &&
                  AllMemberTypes<FieldsOf<VersionRecord>>::value &&
                  AllMemberTypes<FieldsOf<Repository>>::value,
              "every described member has one of the member kinds");

}  // namespace pkgdoc::package
