// The objects picks answered with, kept by the span of their manifest so
// that a later pick of the same manifest gives the same object, as npm's
// pick gives the parsed document's own.
//
// The objects are kept alive by an array that the module's WeakMap holds
// under the Package object, so they live as long as it does and a cycle
// through them (a manifest given a property holding its Package) is
// collected with it; a native strong reference would keep both for ever.
// The native package keeps only each object's index in that array, and
// finds the array through the WeakMap: no weak reference, since a host
// that makes them as WeakRefs (emnapi) keeps every target alive until the
// current job ends, and a synchronous loop of picks would keep them all.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "callback.h"
#include "registry.h"

namespace pkgdoc::binding {

namespace {

const char* const kMessage = "Failed to keep the manifest";

// Whether the Package still holds its bytes: JavaScript run while the
// winner was made may have disposed of it, or evicted its copy.
bool holds_bytes(const NativePackage& native) {
#ifdef __wasm__
  return native.data != nullptr;
#else
  return native.view != nullptr;
#endif
}

}  // namespace

bool WinnerKey::read(const NativePackage& native, package::Value manifest) {
  // Views are shorter than 4 GiB.
  const auto begin = reinterpret_cast<std::uintptr_t>(native.data);
  const auto at = reinterpret_cast<std::uintptr_t>(manifest.begin);
  const auto to = reinterpret_cast<std::uintptr_t>(manifest.end);
  valid = manifest.present() && native.data && at >= begin && at <= to &&
          to - begin <= native.view_length;
  if (!valid) return false;
  const auto offset = static_cast<std::uint32_t>(at - begin);
  const auto length = static_cast<std::uint32_t>(to - at);
  std::memcpy(bytes, &offset, 4);
  std::memcpy(bytes + 4, &length, 4);
  return true;
}

// The array that keeps `call.self`'s objects, or null when it has none.
Fail holder_of(const Call& call, const Holders& holders, napi_value* out) {
  *out = nullptr;
  napi_value holder = nullptr;
  napi_valuetype type = napi_undefined;
  PKGDOC_HOST(napi_call_function(call.env, holders.map, holders.get, 1, &call.self, &holder),
              kMessage);
  PKGDOC_HOST(napi_typeof(call.env, holder, &type), kMessage);
  if (type == napi_object) *out = holder;
  return nullptr;
}

Fail find_winner(const Call& call, package::Value manifest, WinnerKey* key, napi_value* out) {
  *out = nullptr;
  const NativePackage& native = *call.package;
  if (!key->read(native, manifest) || native.winners.empty()) return nullptr;
  const std::uint32_t* index = native.winners.find(key->name());
  if (!index) return nullptr;
  Holders holders;
  napi_value holder = nullptr;
  PKGDOC_TRY(winner_holders(call.env, kMessage, &holders));
  if (holders.map) PKGDOC_TRY(holder_of(call, holders, &holder));
  if (!holder) return nullptr;  // made again, and kept anew
  PKGDOC_HOST(napi_get_element(call.env, holder, *index, out), kMessage);
  return nullptr;
}

Fail keep_winner(const Call& call, const WinnerKey& key, napi_value object) {
  napi_env env = call.env;
  NativePackage& native = *call.package;
  if (!key.valid || !holds_bytes(native)) return nullptr;
  napi_valuetype type = napi_undefined;
  PKGDOC_HOST(napi_typeof(env, object, &type), kMessage);
  if (type != napi_object) return nullptr;
  Holders holders;
  PKGDOC_TRY(winner_holders(env, kMessage, &holders));
  if (!holders.map) return nullptr;  // none in this environment: every pick makes its own
  napi_value holder = nullptr;
  if (!native.winners.empty()) PKGDOC_TRY(holder_of(call, holders, &holder));
  if (!holder) {
    napi_value args[2] = {call.self, nullptr}, ignored = nullptr;
    PKGDOC_HOST(napi_create_array(env, &args[1]), kMessage);
    PKGDOC_HOST(napi_call_function(env, holders.map, holders.set, 2, args, &ignored), kMessage);
    native.winners.clear();
    holder = args[1];
  }
  const auto index = static_cast<std::uint32_t>(native.winners.size());
  PKGDOC_HOST(napi_set_element(env, holder, index, object), kMessage);
  native.winners.insert(key.name(), index);
  return nullptr;
}

Fail drop_winners(napi_env env, NativePackage& native, napi_value self, const char* message) {
  const bool kept = !native.winners.empty();
  native.winners.clear();
  if (!self || !kept) return nullptr;
  Holders holders;
  PKGDOC_TRY(winner_holders(env, message, &holders));
  napi_value ignored = nullptr;
  if (holders.map)
    PKGDOC_HOST(napi_call_function(env, holders.map, holders.remove, 1, &self, &ignored), message);
  return nullptr;
}

}  // namespace pkgdoc::binding
