// The record-bearing members of Package (maintainers, repository, versions,
// getLatestVersion, getVersion, getMetaInfo) and the JavaScript shapes of the records.
// A reading error throws and no result is returned: the records are read
// before the first JavaScript value is made.
#include "../package/document_records.h"
#include "../package/record_reader.h"
#include "../package/records.h"

#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

#include "members.h"

namespace pkgdoc::binding {

namespace {

using package::Human;
using package::RepositoryRaw;
using package::TextList;
using package::TextMap;

// The members of every record, numbered in one row: record R's member i is
// number field_base<R>() + i.
template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<package::FieldsOf<R>>;
}
template <class R, class First, class... Rest>
constexpr std::size_t field_base_in() {
  if constexpr (std::is_same_v<R, First>) {
    return 0;
  } else {
    static_assert(sizeof...(Rest) > 0, "a record missing from the row");
    return field_count<First>() + field_base_in<R, Rest...>();
  }
}
#define PKGDOC_RECORDS                                                                   \
  package::Provenance, package::Attestation, package::Signature, package::Dist, Human, \
      package::Version, package::Repository
template <class R>
constexpr std::size_t field_base() {
  return field_base_in<R, PKGDOC_RECORDS>();
}
template <class... R>
constexpr std::size_t field_total() {
  return (field_count<R>() + ...);
}
constexpr std::size_t kFields = field_total<PKGDOC_RECORDS>();
#undef PKGDOC_RECORDS

// Asks for every cache line of [data, data + size).
void prefetch_span(const void* data, std::size_t size) {
  auto at = reinterpret_cast<std::uintptr_t>(data) & ~std::uintptr_t{63};
  const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
  for (; at < end; at += 64) __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// The first lines of a long text only: the hardware streams the rest once
// it is read, and a long readme would only push out what is needed.
constexpr std::size_t lead(std::size_t size) { return size < 256 ? size : 256; }

// The strings of one result, each text made once per call. The thousands of
// objects of `versions` share a dozen member names, most script names, and
// many values (the package's name and description, the maintainers, the
// scripts), and a string made again costs the host an allocation and its
// collector a copy. Strings are immutable, so sharing one is not visible;
// objects are never shared.
class Strings {
 public:
  explicit Strings(napi_env env) : env_(env) {}
  // Texts numbered by `ids` are found by their number.
  Strings(napi_env env, const package::TextIds& ids) : env_(env), by_id_(ids.size()) {}
  // Member `field` of a record (numbered across all records, see
  // field_number): found by that number; made once per address of the
  // name, the descriptions' literal, which records may share.
  Fail set(napi_value object, std::size_t field, std::string_view name, napi_value value) {
    napi_value& key = by_field_[field];
    if (!key) {
      for (const auto& made : made_) {
        if (made.first == name.data()) {
          key = made.second;
          break;
        }
      }
      if (!key) {
        PKGDOC_TRY(make_key(env_, name, &key));
        made_.emplace_back(name.data(), key);
      }
    }
    return set_keyed(env_, object, name, key, value);
  }

  // A member named by the document, as a script's: by its text.
  Fail set_named(napi_value object, std::string_view name, napi_value value) {
    Slot& slot = find(keys_, name);
    if (!hit(slot, name)) {
      napi_value key = nullptr;
      PKGDOC_TRY(make_key(env_, name, &key));
      keep(slot, name, key);
    }
    return set_keyed(env_, object, name, slot.value, value);
  }

  // A string member: straight from the document's bytes; a text with
  // escapes is decoded into storage kept for the call.
  Fail text(const package::Text& text, napi_value* out) {
    if (text.id < by_id_.size()) {
      napi_value& made = by_id_[text.id];
      if (!made) {
        std::string scratch;
        PKGDOC_TRY(make_string(env_, text.decoded(scratch), &made));
      }
      *out = made;
      return nullptr;
    }
    if (!text.escaped) return this->text(text.raw(), out);
    decoded_.push_back(std::make_unique<std::string>());
    return this->text(text.decoded(*decoded_.back()), out);
  }

  // Asks for the bytes of a text that is still to be made, so that they
  // arrive while earlier records are made.
  void prefetch(const package::Text& text) const {
    if (text.id < by_id_.size() && !by_id_[text.id]) prefetch_span(text.quote, lead(text.length + 2));
  }

  // A string value: by its text.
  Fail text(std::string_view text, napi_value* out) {
    Slot& slot = find(values_, text);
    if (!hit(slot, text)) {
      PKGDOC_TRY(make_string(env_, text, out));
      keep(slot, text, *out);
    }
    *out = slot.value;
    return nullptr;
  }

 private:
  // One direct-mapped table each for keys and values: a text that lands on
  // a taken slot replaces it, so a table never grows, and one made again
  // costs only what it would have cost without the table.
  struct Slot {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint32_t hash = 0;
    napi_value value = nullptr;
  };
  static constexpr std::size_t kBits = 12;

  // A quick mix of the length and up to 24 bytes of the text: a weak hash
  // only makes more misses, never a wrong hit.
  static std::uint32_t hash_of(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t a = 0, b = 0, c = 0;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      if (n > 16) std::memcpy(&c, p + n / 2 - 4, 8);
    } else if (n) {
      std::memcpy(&a, p, n);
    }
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^
                      (c * 0x165667B19E3779F9ull) ^ n;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::uint32_t>(h >> 32);
  }
  Slot& find(std::vector<Slot>& table, std::string_view text) {
    if (table.empty()) table.resize(std::size_t{1} << kBits);
    last_hash_ = hash_of(text);
    return table[last_hash_ >> (32 - kBits)];
  }
  bool hit(const Slot& slot, std::string_view text) const {
    return slot.value && slot.hash == last_hash_ && slot.size == text.size() &&
           std::memcmp(slot.data, text.data(), text.size()) == 0;
  }
  void keep(Slot& slot, std::string_view text, napi_value value) {
    slot = {text.data(), text.size(), last_hash_, value};
  }

  napi_env env_;
  napi_value by_field_[kFields] = {};
  std::vector<std::pair<const char*, napi_value>> made_;
  // The texts are the records' (which outlive the call's conversion).
  std::vector<Slot> keys_;
  std::vector<Slot> values_;
  std::vector<std::unique_ptr<std::string>> decoded_;  // texts that stay where they are
  std::vector<napi_value> by_id_;
  std::uint32_t last_hash_ = 0;
};

// An array of strings, each through the table of values.
template <class List>
Fail make_text_list(Strings& strings, napi_env env, const List& items, napi_value* out) {
  PKGDOC_TRY(make_array(env, items.size(), out));
  for (std::size_t i = 0; i < items.size(); ++i) {
    napi_value item = nullptr;
    PKGDOC_TRY(strings.text(items[i], &item));
    PKGDOC_TRY(set_element(env, *out, static_cast<std::uint32_t>(i), item));
  }
  return nullptr;
}

// A text map, its keys and values through the tables.
Fail make_shared_text_map(Strings& strings, napi_env env, const TextMap& map, napi_value* out) {
  PKGDOC_TRY(make_object(env, out));
  for (const auto& entry : map.entries()) {
    napi_value value = nullptr;
    PKGDOC_TRY(strings.text(map.value(entry), &value));
    PKGDOC_TRY(strings.set_named(*out, map.key(entry), value));
  }
  return nullptr;
}

template <class R>
Fail make_record(Strings& strings, napi_env env, const R& record, napi_value* out);

// What the conversion of a manifest reads is asked for ahead in three
// steps, each reading only what the step before fetched: the record itself,
// then what it points to (texts, the storage of its lists and maps), then
// what that storage points to. By the time a manifest is made, the reader
// has long left its bytes and the records' own heap storage.
template <class T>
void prefetch_items(const std::vector<T>& items) {
  if (!items.empty()) prefetch_span(items.data(), items.size() * sizeof(T));
}

template <class R>
void prefetch_held(const Strings& strings, const R& record);
template <class R>
void prefetch_inner(const Strings& strings, const R& record);

void prefetch_held_member(const Strings& strings, const package::Text& text) {
  strings.prefetch(text);
}
void prefetch_held_member(const Strings&, bool) {}
void prefetch_held_member(const Strings&, std::uint32_t) {}
void prefetch_held_member(const Strings&, const TextList& list) { prefetch_items(list); }
void prefetch_held_member(const Strings&, const TextMap& map) { prefetch_items(map.entries()); }
template <class R>
void prefetch_held_member(const Strings& strings, const R& record) {
  prefetch_held(strings, record);
}
template <class R>
void prefetch_held_member(const Strings&, const std::vector<R>& records) {
  prefetch_items(records);
}

void prefetch_inner_member(const Strings&, const package::Text&) {}
void prefetch_inner_member(const Strings&, bool) {}
void prefetch_inner_member(const Strings&, std::uint32_t) {}
void prefetch_inner_member(const Strings& strings, const TextList& list) {
  for (const auto& text : list) strings.prefetch(text);
}
void prefetch_inner_member(const Strings&, const TextMap& map) {
  const auto& entries = map.entries();
  if (entries.empty()) return;
  const std::string_view first_key = map.key(entries.front()), last_key = map.key(entries.back());
  prefetch_span(first_key.data(), lead(last_key.data() + last_key.size() - first_key.data()));
  const std::string_view first = map.value(entries.front()), last = map.value(entries.back());
  if (last.data() >= first.data())
    prefetch_span(first.data(), lead(last.data() + last.size() - first.data()));
}
template <class R>
void prefetch_inner_member(const Strings& strings, const R& record) {
  prefetch_inner(strings, record);
}
template <class R>
void prefetch_inner_member(const Strings& strings, const std::vector<R>& records) {
  for (const auto& record : records) prefetch_held(strings, record);
}

template <class R>
void prefetch_held(const Strings& strings, const R& record) {
  package::for_each_field<R>([&](const auto& field) {
    if (const auto& held = record.*field.member) prefetch_held_member(strings, *held);
  });
}
template <class R>
void prefetch_inner(const Strings& strings, const R& record) {
  package::for_each_field<R>([&](const auto& field) {
    if (const auto& held = record.*field.member) prefetch_inner_member(strings, *held);
  });
}

// The value of one member of each kind, or nullptr in *out when it is absent.
Fail make_member(Strings& strings, napi_env, const std::optional<package::Text>& held,
                 napi_value* out) {
  return held ? strings.text(*held, out) : nullptr;
}
Fail make_member(Strings&, napi_env env, const std::optional<bool>& held, napi_value* out) {
  return held ? make_bool(env, *held, out) : nullptr;
}
Fail make_member(Strings&, napi_env env, const std::optional<std::uint32_t>& held,
                 napi_value* out) {
  return held ? make_u32(env, *held, out) : nullptr;
}
Fail make_member(Strings& strings, napi_env env, const std::optional<TextList>& held,
                 napi_value* out) {
  return held ? make_text_list(strings, env, *held, out) : nullptr;
}
Fail make_member(Strings& strings, napi_env env, const std::optional<TextMap>& held,
                 napi_value* out) {
  return held ? make_shared_text_map(strings, env, *held, out) : nullptr;
}
template <class R>
Fail make_member(Strings& strings, napi_env env, const std::optional<R>& held, napi_value* out) {
  return held ? make_record(strings, env, *held, out) : nullptr;
}

template <class R>
Fail make_record_list(Strings& strings, napi_env env, const std::vector<R>& records,
                      napi_value* out) {
  PKGDOC_TRY(make_array(env, records.size(), out));
  for (std::size_t i = 0; i < records.size(); ++i) {
    napi_value value = nullptr;
    PKGDOC_TRY(make_record(strings, env, records[i], &value));
    PKGDOC_TRY(set_element(env, *out, static_cast<std::uint32_t>(i), value));
  }
  return nullptr;
}
template <class R>
Fail make_member(Strings& strings, napi_env env, const std::optional<std::vector<R>>& held,
                 napi_value* out) {
  return held ? make_record_list(strings, env, *held, out) : nullptr;
}

// An object with the record's present members, in declaration order.
template <class R>
Fail make_record(Strings& strings, napi_env env, const R& record, napi_value* out) {
  PKGDOC_TRY(make_object(env, out));
  Fail failure;
  std::size_t number = field_base<R>();
  package::for_each_field<R>([&](const auto& field) {
    const std::size_t at = number++;
    if (failure) return;
    napi_value value = nullptr;
    failure = make_member(strings, env, record.*field.member, &value);
    if (!failure && value) failure = strings.set(*out, at, field.property, value);
  });
  return failure;
}

Fail make_humans(Strings& strings, napi_env env, const std::vector<Human>& humans,
                 napi_value* out) {
  return make_record_list(strings, env, humans, out);
}

Fail make_repository(Strings& strings, napi_env env, const RepositoryRaw& repository,
                     napi_value* out) {
  if (const auto* text = std::get_if<std::string>(&repository))
    return make_string(env, *text, out);
  return make_record(strings, env, std::get<package::Repository>(repository), out);
}

// Finds version keys among the keys of `time`, which usually come in the
// same order (that of their dates), so each is looked for first where the
// one before it was found.
class TimeKeys {
 public:
  explicit TimeKeys(const package::TextMap& time) : time_(time) {}
  // Where `key` is in the map; npos where it is not.
  std::size_t find(std::string_view key) {
    const auto& entries = time_.entries();
    const std::size_t at = next_ < entries.size() && time_.key(entries[next_]) == key
                               ? next_
                               : time_.index_of(key);
    if (at != package::TextMap::npos) next_ = at + 1;
    return at;
  }

 private:
  const package::TextMap& time_;
  std::size_t next_ = 0;
};

// Where each version key is a key of `time` (npos where it is not).
std::vector<std::size_t> version_times(const package::MetaInfoRaw& info) {
  std::vector<std::size_t> at(info.versions.size(), package::TextMap::npos);
  if (!info.time.entries) return at;
  TimeKeys time(*info.time.entries);
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = time.find(info.versions[i]);
  return at;
}

// Each present member of the summary but isUnpublished and the version
// keys, in property order. The time map leaves the keys it made in
// `time_keys`, one per entry.
Fail set_summary_members(napi_env env, const package::MetaInfoRaw& info,
                         std::vector<napi_value>* time_keys, napi_value out) {
  Strings strings(env);
  std::string scratch;
  napi_value value = nullptr;
  for (const auto& [property, text] : {std::pair{"name", &info.name},
                                       std::pair{"description", &info.description},
                                       std::pair{"readme", &info.readme}}) {
    if (!*text) continue;
    PKGDOC_TRY(make_string(env, (*text)->decoded(scratch), &value));
    PKGDOC_TRY(set_property(env, out, property, value));
  }
  if (info.repository) {
    PKGDOC_TRY(make_repository(strings, env, *info.repository, &value));
    PKGDOC_TRY(set_property(env, out, "repository", value));
  }
  if (info.maintainers) {
    PKGDOC_TRY(make_humans(strings, env, *info.maintainers, &value));
    PKGDOC_TRY(set_property(env, out, "maintainers", value));
  }
  if (info.distTags) {
    PKGDOC_TRY(make_text_map(env, *info.distTags, &value));
    PKGDOC_TRY(set_property(env, out, "distTags", value));
  }
  if (info.time.entries) {
    PKGDOC_TRY(make_text_map(env, *info.time.entries, &value, time_keys));
    PKGDOC_TRY(set_property(env, out, "time", value));
  }
  return nullptr;
}

// Most version keys are also keys of `time`: they take the strings the time
// map made for its keys, and a string is made only for the others.
Fail make_meta_info(napi_env env, const package::MetaInfoRaw& info, napi_value* out) {
  PKGDOC_TRY(make_object(env, out));
  std::vector<napi_value> time_keys;
  PKGDOC_TRY(set_summary_members(env, info, &time_keys, *out));
  napi_value value = nullptr;
  PKGDOC_TRY(make_bool(env, info.time.unpublished, &value));
  PKGDOC_TRY(set_property(env, *out, "isUnpublished", value));
  const std::vector<std::size_t> times = version_times(info);
  PKGDOC_TRY(make_array(env, info.versions.size(), &value));
  for (std::size_t i = 0; i < info.versions.size(); ++i) {
    napi_value item = times[i] != package::TextMap::npos ? time_keys[times[i]] : nullptr;
    if (!item) PKGDOC_TRY(make_string(env, info.versions[i], &item));
    PKGDOC_TRY(set_element(env, value, static_cast<std::uint32_t>(i), item));
  }
  return set_property(env, *out, "versionKeys", value);
}

// getVersion's argument, as UTF-8.
[[nodiscard]] Fail get_string(napi_env env, napi_value value, std::string* out) {
  std::size_t size = 0;
  napi_status status = HOST(napi_get_value_string_utf8(env, value, nullptr, 0, &size));
  if (status == napi_string_expected) return fail(Status::kStringExpected, "The version must be a string");
  if (status != napi_ok) return host_fail(status, "Failed to get string value");
  // The host writes a terminator after the text; give it room, then drop it.
  out->resize(size + 1);
  std::size_t written = 0;
  PKGDOC_HOST(napi_get_value_string_utf8(env, value, out->data(), size + 1, &written),
              "Failed to get string value");
  out->resize(written);
  return nullptr;
}

}  // namespace

Fail package_maintainers(Call& call, napi_value* result) {
  package::Document doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  std::optional<std::vector<Human>> humans = package::document_maintainers(doc);
  if (!humans) return make_null(call.env, result);
  Strings strings(call.env);
  return make_humans(strings, call.env, *humans, result);
}

Fail package_repository(Call& call, napi_value* result) {
  package::Document doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  std::optional<RepositoryRaw> repository = package::document_repository(doc);
  if (!repository) return make_null(call.env, result);
  Strings strings(call.env);
  return make_repository(strings, call.env, *repository, result);
}

// Every manifest at `i` of `records`, each ahead by a few in three steps:
// the record, the texts it holds, and the texts of its lists.
template <class Records, class Key>
Fail make_manifests(Strings& strings, napi_env env, const Records& records, std::size_t count,
                    Key key, napi_value result) {
  // How many manifests ahead each step of the prefetch runs.
  constexpr std::size_t kRecord = 6, kHeld = 4, kInner = 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kRecord < count) prefetch_span(&records[i + kRecord], sizeof(package::Version));
    if (i + kHeld < count) prefetch_held(strings, records[i + kHeld]);
    if (i + kInner < count) prefetch_inner(strings, records[i + kInner]);
    napi_value value = nullptr;
    PKGDOC_TRY(make_record(strings, env, records[i], &value));
    PKGDOC_TRY(set_property(env, result, key(i), value));
  }
  return nullptr;
}

Fail package_versions(Call& call, napi_value* result) {
  package::Document doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  package::Manifests versions;
  json::Fault failure;
  package::TextIds ids(doc.begin);
  if (!package::document_versions(doc, &versions, &failure, &ids))
    return reader_fail(doc.begin, doc.end, failure);
  Strings strings(call.env, ids);
  PKGDOC_TRY(make_object(call.env, result));
  return make_manifests(strings, call.env, versions, versions.size(),
                        [&versions](std::size_t i) { return versions.key(i); }, *result);
}

Fail package_get_latest_version(Call& call, napi_value* result) {
  package::Document doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  package::Version version;
  if (!package::document_latest_version(doc, &version)) return make_null(call.env, result);
  Strings strings(call.env);
  return make_record(strings, call.env, version, result);
}

Fail package_get_version(Call& call, napi_value* result) {
  std::string name;
  PKGDOC_TRY(get_string(call.env, call.args[0], &name));
  package::Document doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  package::Version version;
  if (!package::document_version(doc, name, &version)) return make_null(call.env, result);
  Strings strings(call.env);
  return make_record(strings, call.env, version, result);
}

Fail package_get_meta_info(Call& call, napi_value* result) {
  package::Document doc;
  PKGDOC_TRY(settled_document_of(call, &doc));
  package::MetaInfoRaw info;
  json::Fault failure;
  if (!package::read_meta_info(doc.begin, doc.end, &info, &failure, true))
    return reader_fail(doc.begin, doc.end, failure);
  return make_meta_info(call.env, info, result);
}

}  // namespace pkgdoc::binding
