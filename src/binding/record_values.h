// The JavaScript shapes of the records: each record an object of its present
// members in declaration order, made through the call's Strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../package/records.h"
#include "convert.h"
#include "strings.h"

namespace pkgdoc::binding {

using package::Human;
using package::RepositoryRaw;
using package::TextList;
using package::TextMap;

// An array of strings, each through the table of values.
template <class List>
inline Fail make_text_list(Strings& strings, napi_env env, const List& items, napi_value* out) {
  PKGDOC_TRY(make_array(env, items.size(), out));
  for (std::size_t i = 0; i < items.size(); ++i) {
    napi_value item = nullptr;
    PKGDOC_TRY(strings.text(items[i], &item));
    PKGDOC_TRY(set_element(env, *out, static_cast<std::uint32_t>(i), item));
  }
  return nullptr;
}

// A text map, its keys and values through the tables.
inline Fail make_shared_text_map(Strings& strings, napi_env env, const TextMap& map, napi_value* out) {
  PKGDOC_TRY(make_object(env, out));
  for (const auto& entry : map.entries()) {
    napi_value value = nullptr;
    PKGDOC_TRY(strings.text(map.value(entry), &value));
    PKGDOC_TRY(strings.set_named(*out, map.key(entry), value));
  }
  return nullptr;
}

template <class R>
inline Fail make_record(Strings& strings, napi_env env, const R& record, napi_value* out);

// What the conversion of a manifest reads is asked for ahead in three
// steps, each reading only what the step before fetched: the record itself,
// then what it points to (texts, the storage of its lists and maps), then
// what that storage points to. By the time a manifest is made, the reader
// has long left its bytes and the records' own heap storage.
template <class T>
inline void prefetch_items(const std::vector<T>& items) {
  if (!items.empty()) prefetch_span(items.data(), items.size() * sizeof(T));
}

template <class R>
inline void prefetch_held(const Strings& strings, const R& record);
template <class R>
inline void prefetch_inner(const Strings& strings, const R& record);

inline void prefetch_held_member(const Strings& strings, const package::Text& text) {
  strings.prefetch(text);
}
inline void prefetch_held_member(const Strings&, bool) {}
inline void prefetch_held_member(const Strings&, std::uint32_t) {}
inline void prefetch_held_member(const Strings&, const TextList& list) { prefetch_items(list); }
inline void prefetch_held_member(const Strings&, const TextMap& map) { prefetch_items(map.entries()); }
template <class R>
inline void prefetch_held_member(const Strings& strings, const R& record) {
  prefetch_held(strings, record);
}
template <class R>
inline void prefetch_held_member(const Strings&, const std::vector<R>& records) {
  prefetch_items(records);
}

inline void prefetch_inner_member(const Strings&, const package::Text&) {}
inline void prefetch_inner_member(const Strings&, bool) {}
inline void prefetch_inner_member(const Strings&, std::uint32_t) {}
inline void prefetch_inner_member(const Strings& strings, const TextList& list) {
  for (const auto& text : list) strings.prefetch(text);
}
inline void prefetch_inner_member(const Strings&, const TextMap& map) {
  const auto& entries = map.entries();
  if (entries.empty()) return;
  const std::string_view first_key = map.key(entries.front()), last_key = map.key(entries.back());
  prefetch_span(first_key.data(), lead(last_key.data() + last_key.size() - first_key.data()));
  const std::string_view first = map.value(entries.front()), last = map.value(entries.back());
  if (last.data() >= first.data())
    prefetch_span(first.data(), lead(last.data() + last.size() - first.data()));
}
template <class R>
inline void prefetch_inner_member(const Strings& strings, const R& record) {
  prefetch_inner(strings, record);
}
template <class R>
inline void prefetch_inner_member(const Strings& strings, const std::vector<R>& records) {
  for (const auto& record : records) prefetch_held(strings, record);
}

template <class R>
inline void prefetch_held(const Strings& strings, const R& record) {
  package::for_each_field<R>([&](const auto& field) {
    if (const auto& held = record.*field.member) prefetch_held_member(strings, *held);
  });
}
template <class R>
inline void prefetch_inner(const Strings& strings, const R& record) {
  package::for_each_field<R>([&](const auto& field) {
    if (const auto& held = record.*field.member) prefetch_inner_member(strings, *held);
  });
}

// The value of one member of each kind, or nullptr in *out when it is absent.
inline Fail make_member(Strings& strings, napi_env, const std::optional<package::Text>& held,
                 napi_value* out) {
  return held ? strings.text(*held, out) : nullptr;
}
inline Fail make_member(Strings&, napi_env env, const std::optional<bool>& held, napi_value* out) {
  return held ? make_bool(env, *held, out) : nullptr;
}
inline Fail make_member(Strings&, napi_env env, const std::optional<std::uint32_t>& held,
                 napi_value* out) {
  return held ? make_u32(env, *held, out) : nullptr;
}
inline Fail make_member(Strings& strings, napi_env env, const std::optional<TextList>& held,
                 napi_value* out) {
  return held ? make_text_list(strings, env, *held, out) : nullptr;
}
inline Fail make_member(Strings& strings, napi_env env, const std::optional<TextMap>& held,
                 napi_value* out) {
  return held ? make_shared_text_map(strings, env, *held, out) : nullptr;
}
template <class R>
inline Fail make_member(Strings& strings, napi_env env, const std::optional<R>& held, napi_value* out) {
  return held ? make_record(strings, env, *held, out) : nullptr;
}

template <class R>
inline Fail make_record_list(Strings& strings, napi_env env, const std::vector<R>& records,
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
inline Fail make_member(Strings& strings, napi_env env, const std::optional<std::vector<R>>& held,
                 napi_value* out) {
  return held ? make_record_list(strings, env, *held, out) : nullptr;
}

// An object with the record's present members, in declaration order.
template <class R>
inline Fail make_record(Strings& strings, napi_env env, const R& record, napi_value* out) {
  PKGDOC_TRY(make_object(env, out));
  Fail error;
  std::size_t number = field_base<R>();
  package::for_each_field<R>([&](const auto& field) {
    const std::size_t at = number++;
    if (error) return;
    napi_value value = nullptr;
    error = make_member(strings, env, record.*field.member, &value);
    if (!error && value) error = strings.set(*out, at, field.property, value);
  });
  return error;
}

inline Fail make_humans(Strings& strings, napi_env env, const std::vector<Human>& humans,
                 napi_value* out) {
  return make_record_list(strings, env, humans, out);
}

inline Fail make_repository(Strings& strings, napi_env env, const RepositoryRaw& repository,
                     napi_value* out) {
  if (const auto* text = std::get_if<std::string>(&repository))
    return make_string(env, *text, out);
  return make_record(strings, env, std::get<package::Repository>(repository), out);
}

}  // namespace pkgdoc::binding
