// The objects picks answered with, kept by the span of their manifest so
// that a later pick of the same manifest gives the same object, as npm's
// pick gives the parsed document's own.
//
// The objects are kept alive by an array that the module's WeakMap holds
// under the Package object, so they live as long as it does and a cycle
// through them (a manifest given a property holding its Package) is
// collected with it; a native strong reference would keep both for ever.
// The native package reaches the array and each object through weak
// references, which live as long as the array does.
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

Fail find_winner(const Call& call, package::Value manifest, WinnerKey* key, napi_value* out) {
  *out = nullptr;
  const NativePackage& native = *call.package;
  if (!key->read(native, manifest) || native.winners.empty()) return nullptr;
  const napi_ref* ref = native.winners.find(key->name());
  if (!ref) return nullptr;
  // Null if the array went: made again then.
  PKGDOC_HOST(napi_get_reference_value(call.env, *ref, out), kMessage);
  return nullptr;
}

Fail keep_winner(const Call& call, const WinnerKey& key, napi_value object) {
  napi_env env = call.env;
  NativePackage& native = *call.package;
  if (!key.valid || !holds_bytes(native)) return nullptr;
  napi_valuetype type = napi_undefined;
  PKGDOC_HOST(napi_typeof(env, object, &type), kMessage);
  if (type != napi_object) return nullptr;
  napi_value holder = nullptr;
  if (native.winners_holder)
    PKGDOC_HOST(napi_get_reference_value(env, native.winners_holder, &holder), kMessage);
  if (!holder) {
    Holders holders;
    PKGDOC_TRY(winner_holders(env, kMessage, &holders));
    if (!holders.map) return nullptr;  // none in this environment: every pick makes its own
    napi_value args[2] = {call.self, nullptr}, ignored = nullptr;
    napi_ref ref = nullptr;
    PKGDOC_HOST(napi_create_array(env, &args[1]), kMessage);
    PKGDOC_HOST(napi_call_function(env, holders.map, holders.set, 2, args, &ignored), kMessage);
    PKGDOC_HOST(napi_create_reference(env, args[1], 0, &ref), kMessage);
    PKGDOC_TRY(drop_winners(env, native, nullptr, kMessage));
    native.winners_holder = ref;
    holder = args[1];
  }
  napi_ref ref = nullptr;
  PKGDOC_HOST(napi_set_element(env, holder, native.winners_kept, object), kMessage);
  ++native.winners_kept;
  PKGDOC_HOST(napi_create_reference(env, object, 0, &ref), kMessage);
  const auto [index, made] = native.winners.insert(key.name(), ref);
  if (!made) {
    // Its object was made again after the array went: the new one stands.
    napi_ref& old = native.winners.value(index);
    const napi_status status = HOST(napi_delete_reference(env, old));
    old = ref;
    if (status != napi_ok) return host_fail(status, kMessage);
  }
  return nullptr;
}

Fail drop_winners(napi_env env, NativePackage& native, napi_value self, const char* message) {
  if (self && native.winners_holder) {
    Holders holders;
    PKGDOC_TRY(winner_holders(env, message, &holders));
    napi_value ignored = nullptr;
    if (holders.map)
      PKGDOC_HOST(napi_call_function(env, holders.map, holders.remove, 1, &self, &ignored),
                  message);
  }
  // Every reference is deleted even when one fails; the first failure is told.
  napi_status first = napi_ok;
  auto release = [&](napi_ref& ref) {
    if (!ref) return;
    const napi_status status = HOST(napi_delete_reference(env, ref));
    if (first == napi_ok) first = status;
    ref = nullptr;
  };
  release(native.winners_holder);
  for (std::size_t i = 0; i < native.winners.size(); ++i) release(native.winners.value(i));
  native.winners.clear();
  native.winners_kept = 0;
  if (first != napi_ok) return host_fail(first, message);
  return nullptr;
}

}  // namespace pkgdoc::binding
