// Host faults for the test build: every host call made through HOST() is
// counted, and the Nth can be made to fail with a chosen status. Tests drive
// it through two non-enumerable functions on `exports`:
//
//   __fault(n, status, after)  returns the host calls counted since the
//     count was last restarted, restarts it and arms call n (from 1; 0 arms
//     nothing) to fail with `status` (default GenericFailure), without making
//     it, or after making it when `after` is true.
//   __fault()  returns the count and changes nothing: called from JavaScript
//     that a host call runs (a getter), it gives that call's number.
//   __packages()  returns [attached, finalised]: native packages handed to
//     napi_wrap and native packages whose finaliser ran.
//   __external()  returns the external memory the engine counts, as
//     napi_adjust_external_memory answers it (adjusted by nothing).
//
// The controls make their own host calls directly, so they count nothing.
#ifdef PKGDOC_FAULT_INJECTION

#include <atomic>
#include <cstdint>

#include "binding/host.h"

namespace pkgdoc::binding {

namespace {

// Workers share the counters; tests drive one environment at a time.
std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_fail_at{0};
std::atomic<int> g_status{napi_generic_failure};
std::atomic<bool> g_after{false};
std::atomic<std::uint64_t> g_attached{0};
std::atomic<std::uint64_t> g_finalised{0};

napi_value fault_control(napi_env env, napi_callback_info info) {
  std::size_t argc = 3;
  napi_value args[3] = {nullptr, nullptr, nullptr};
  napi_value result = nullptr;
  if (napi_get_cb_info(env, info, &argc, args, nullptr, nullptr) != napi_ok) return nullptr;
  if (argc == 0) {
    napi_create_double(env, static_cast<double>(g_calls.load()), &result);
    return result;
  }
  double n = 0;
  double status = napi_generic_failure;
  bool after = false;
  napi_valuetype type = napi_undefined;
  if (argc > 0 && napi_typeof(env, args[0], &type) == napi_ok && type == napi_number)
    napi_get_value_double(env, args[0], &n);
  if (argc > 1 && napi_typeof(env, args[1], &type) == napi_ok && type == napi_number)
    napi_get_value_double(env, args[1], &status);
  if (argc > 2 && napi_typeof(env, args[2], &type) == napi_ok && type == napi_boolean)
    napi_get_value_bool(env, args[2], &after);
  const std::uint64_t seen = g_calls.exchange(0);
  g_fail_at = n >= 1 ? static_cast<std::uint64_t>(n) : 0;
  g_status = static_cast<int>(status);
  g_after = after;
  napi_create_double(env, static_cast<double>(seen), &result);
  return result;
}

napi_value package_counts(napi_env env, napi_callback_info) {
  napi_value result = nullptr, attached = nullptr, finalised = nullptr;
  if (napi_create_array_with_length(env, 2, &result) != napi_ok) return nullptr;
  napi_create_double(env, static_cast<double>(g_attached.load()), &attached);
  napi_create_double(env, static_cast<double>(g_finalised.load()), &finalised);
  napi_set_element(env, result, 0, attached);
  napi_set_element(env, result, 1, finalised);
  return result;
}

napi_value external_memory(napi_env env, napi_callback_info) {
  std::int64_t total = 0;
  napi_value result = nullptr;
  if (napi_adjust_external_memory(env, 0, &total) != napi_ok) return nullptr;
  napi_create_double(env, static_cast<double>(total), &result);
  return result;
}

}  // namespace

HostFault host_fault() {
  const std::uint64_t n = ++g_calls;
  if (n != g_fail_at.load(std::memory_order_relaxed)) return {napi_ok, false};
  return {static_cast<napi_status>(g_status.load()), g_after.load()};
}

void note_package(bool attached) { ++(attached ? g_attached : g_finalised); }

void install_fault_control(napi_env env, napi_value exports) {
  // napi_default: neither writable, enumerable nor configurable, so the
  // module's own exports are the only enumerable keys.
  const napi_property_descriptor controls[] = {
      {"__fault", nullptr, fault_control, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"__packages", nullptr, package_counts, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"__external", nullptr, external_memory, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  napi_define_properties(env, exports, sizeof controls / sizeof controls[0], controls);
}

}  // namespace pkgdoc::binding

#endif  // PKGDOC_FAULT_INJECTION
