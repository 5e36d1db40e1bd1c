// Module entry: the eight registrations, in export order, and the per
// environment setup.
#include <string>
#include <utility>

#include "registry.h"
#include "wasm_input.h"

namespace pkgdoc::binding {

std::vector<ExportEntry>& export_registry() {
  static std::vector<ExportEntry> entries;
  return entries;
}

ClassEntry& class_registry() {
  static ClassEntry entry;
  return entry;
}

namespace {

// Declaration order is initialisation order within one translation unit.
const RegisterExport kGetIn("getIn", create_get_in);
const RegisterExport kHasIn("hasIn", create_has_in);
const RegisterExport kSetPropertyKind("SetPropertyKind", create_set_property_kind);
const RegisterExport kDeletePropertyKind("DeletePropertyKind", create_delete_property_kind);
const RegisterExport kDetectSet("detectSetPropertyPosition",
                                create_detect_set_property_position);
const RegisterExport kDetectDelete("detectDeletePropertyPosition",
                                   create_detect_delete_property_position);
const RegisterClassName kPackageName("Package");
const RegisterClassTable kPackageTableRegistration(kPackageTable, kPackageTableSize);

// Per environment: the class constructor and the key under which each
// Package holds its view, kept alive for the environment's life, so that
// every worker has its own.
struct Instance {
  napi_ref package_class = nullptr;
  napi_ref bytes_key = nullptr;
  napi_ref quiet = nullptr;  // see results_are_quiet; null: never quiet
  // The WeakMap under which each Package keeps the objects its picks gave,
  // and its set and delete as they were at load (see winners.cpp).
  napi_ref holders = nullptr, holders_set = nullptr, holders_delete = nullptr;
};

#ifndef __wasm__
// Says whether setting properties and elements on new objects and arrays can
// run no JavaScript: only a setter on Object.prototype, an element of
// Array.prototype (which gives it a length) or another object put into the
// array prototype's chain can run any. `__proto__` is skipped because
// results define that key instead of setting it. The intrinsics are taken
// once, when the module loads.
const char kQuietSource[] = R"js((() => {
  'use strict';
  const { getOwnPropertyNames, getPrototypeOf } = Object;
  const objects = Object.prototype, arrays = Array.prototype;
  const setterOf = Function.prototype.call.bind(objects.__lookupSetter__);
  return () => {
    if (getPrototypeOf(arrays) !== objects || arrays.length !== 0) return false;
    const keys = getOwnPropertyNames(objects);
    for (let i = 0; i < keys.length; i++)
      if (keys[i] !== '__proto__' && setterOf(objects, keys[i]) !== undefined) return false;
    return true;
  };
})())js";

// Without the check every guarded call copies its bytes, so a failure here
// is not reported. An exception pending from an earlier step stays pending.
void make_quiet_check(napi_env env, Instance* instance) {
  napi_value source = nullptr, check = nullptr;
  if (HOST(napi_create_string_utf8(env, kQuietSource, sizeof kQuietSource - 1, &source)) !=
          napi_ok ||
      HOST(napi_run_script(env, source, &check)) != napi_ok ||
      HOST(napi_create_reference(env, check, 1, &instance->quiet)) != napi_ok)
    instance->quiet = nullptr;
}
#endif

// A WeakMap of this module's own, and its methods as they are now. Without
// it picks make a new object every time, so a failure here is not reported.
// An exception pending from an earlier step stays pending.
void make_holders(napi_env env, Instance* instance) {
  napi_value global = nullptr, constructor = nullptr, map = nullptr, method = nullptr;
  napi_valuetype type = napi_undefined;
  bool ok = HOST(napi_get_global(env, &global)) == napi_ok &&
            HOST(napi_get_named_property(env, global, "WeakMap", &constructor)) == napi_ok &&
            HOST(napi_typeof(env, constructor, &type)) == napi_ok && type == napi_function &&
            HOST(napi_new_instance(env, constructor, 0, nullptr, &map)) == napi_ok &&
            HOST(napi_create_reference(env, map, 1, &instance->holders)) == napi_ok;
  for (auto [name, ref] :
       {std::pair{"set", &instance->holders_set}, std::pair{"delete", &instance->holders_delete}}) {
    ok = ok && HOST(napi_get_named_property(env, map, name, &method)) == napi_ok &&
         HOST(napi_typeof(env, method, &type)) == napi_ok && type == napi_function &&
         HOST(napi_create_reference(env, method, 1, ref)) == napi_ok;
  }
  if (ok) return;
  for (napi_ref* ref : {&instance->holders, &instance->holders_set, &instance->holders_delete}) {
    if (*ref) HOST(napi_delete_reference(env, *ref));
    *ref = nullptr;
  }
}

void finalize_instance(napi_env env, void* data, void*) {
  PKGDOC_IF_STOPPED_RETURN;
  auto* instance = static_cast<Instance*>(data);
  for (napi_ref ref : {instance->package_class, instance->bytes_key, instance->quiet,
                       instance->holders, instance->holders_set, instance->holders_delete})
    if (ref) HOST(napi_delete_reference(env, ref));
  delete instance;
}

// A failed registration step is thrown into the host and the next export is
// still tried; the host then fails the load with that exception.
void report(napi_env env, const std::string& message, Fail cause) {
  Fail error = invalid_arg(message);
  if (cause) {
    error->status = cause->status;
    error->cause = cause.take();
  }
  throw_error(env, std::move(error));
}

// The host's Symbol.dispose, or null where it has none (Node.js before
// 18.18).
Fail dispose_symbol(napi_env env, napi_value* out) {
  static const char* const kMessage = "Failed to get `Symbol.dispose`";
  napi_value global = nullptr, symbol = nullptr, key = nullptr;
  napi_valuetype type = napi_undefined;
  *out = nullptr;
  PKGDOC_HOST(napi_get_global(env, &global), kMessage);
  PKGDOC_HOST(napi_get_named_property(env, global, "Symbol", &symbol), kMessage);
  PKGDOC_HOST(napi_typeof(env, symbol, &type), kMessage);
  if (type != napi_function) return nullptr;
  PKGDOC_HOST(napi_get_named_property(env, symbol, "dispose", &key), kMessage);
  PKGDOC_HOST(napi_typeof(env, key, &type), kMessage);
  if (type == napi_symbol) *out = key;
  return nullptr;
}

// V8 gives the methods of napi_define_class a signature, so that it refuses
// a `this` that is not an instance with its own TypeError before the
// callback runs. Each method is defined again on the prototype as a plain
// function of the same name, in its place and with its attributes, so that
// the prologue sees every receiver and refuses a foreign one as the getters
// do.
Fail plain_methods(napi_env env, const char* class_name,
                   std::vector<napi_property_descriptor>& properties, napi_value package_class) {
  napi_value prototype = nullptr;
  PKGDOC_HOST(napi_get_named_property(env, package_class, "prototype", &prototype),
              std::string("Failed to get the prototype of class `") + class_name + "`");
  std::vector<napi_property_descriptor> methods;
  for (napi_property_descriptor& property : properties) {
    // Statics take no `this`, and stay on the class.
    if (!property.method || (property.attributes & napi_static)) continue;
    // The disposer, keyed by a symbol, has no name, as a class's own has none.
    const char* name = property.utf8name ? property.utf8name : "[Symbol.dispose]";
    PKGDOC_HOST(napi_create_function(env, property.utf8name, NAPI_AUTO_LENGTH, property.method,
                                     nullptr, &property.value),
                std::string("Failed to register method `") + name + "`");
    property.method = nullptr;
    methods.push_back(property);
  }
  PKGDOC_HOST(napi_define_properties(env, prototype, methods.size(), methods.data()),
              std::string("Failed to define the methods of class `") + class_name + "`");
  return nullptr;
}

Fail define_class(napi_env env, const ClassEntry& entry, napi_value* out) {
  napi_callback constructor = nullptr;
  napi_value dispose = nullptr;
  PKGDOC_TRY(dispose_symbol(env, &dispose));
  std::vector<napi_property_descriptor> properties;
  properties.reserve(entry.size);
  for (std::size_t i = 0; i < entry.size; ++i) {
    const PropertyEntry& row = entry.table[i];
    switch (row.role) {
      case Role::kConstructor:
        constructor = row.method;
        break;
      case Role::kMember:
        properties.push_back({row.name, nullptr, row.method, row.getter, nullptr, nullptr,
                              static_cast<napi_property_attributes>(
                                  napi_writable | napi_enumerable | napi_configurable),
                              nullptr});
        break;
      case Role::kStatic:
        properties.push_back({row.name, nullptr, row.method, nullptr, nullptr, nullptr,
                              static_cast<napi_property_attributes>(
                                  napi_writable | napi_configurable | napi_static),
                              nullptr});
        break;
      case Role::kDispose:
        // As a class's own [Symbol.dispose]() is: not enumerable.
        if (dispose)
          properties.push_back({nullptr, dispose, row.method, nullptr, nullptr, nullptr,
                                static_cast<napi_property_attributes>(napi_writable |
                                                                      napi_configurable),
                                nullptr});
        break;
    }
  }
  PKGDOC_HOST(napi_define_class(env, entry.name, NAPI_AUTO_LENGTH, constructor, nullptr,
                                properties.size(), properties.data(), out),
              std::string("Failed to define class `") + entry.name + "`");
  return plain_methods(env, entry.name, properties, *out);
}

napi_value init(napi_env env, napi_value exports) {
#ifdef PKGDOC_FAULT_INJECTION
  install_fault_control(env, exports);
#endif
  for (const ExportEntry& entry : export_registry()) {
    napi_value value = nullptr;
    if (Fail error = entry.create(env, &value)) {
      report(env, std::string("Failed to register export `") + entry.name + "`",
             std::move(error));
      continue;
    }
    if (napi_status status = HOST(napi_set_named_property(env, exports, entry.name, value));
        status != napi_ok) {
      report(env, std::string("Failed to set export `") + entry.name + "`",
             host_fail(status, "napi_set_named_property failed"));
    }
  }

  const ClassEntry& entry = class_registry();
  napi_value package_class = nullptr;
  if (Fail error = define_class(env, entry, &package_class)) {
    report(env, std::string("Failed to register class `") + entry.name + "`", std::move(error));
    return exports;
  }
  auto* instance = new Instance;
  napi_value key = nullptr;
  napi_status status = HOST(napi_create_reference(env, package_class, 1, &instance->package_class));
  if (status == napi_ok) status = HOST(napi_create_symbol(env, nullptr, &key));
  if (status == napi_ok) status = HOST(napi_create_reference(env, key, 1, &instance->bytes_key));
  if (status == napi_ok)
    status = HOST(napi_set_instance_data(env, instance, finalize_instance, nullptr));
  if (status != napi_ok) {
    if (instance->package_class) HOST(napi_delete_reference(env, instance->package_class));
    if (instance->bytes_key) HOST(napi_delete_reference(env, instance->bytes_key));
    delete instance;
    report(env, std::string("Failed to keep class `") + entry.name + "`",
           host_fail(status, "napi_create_reference failed"));
    return exports;
  }
#ifndef __wasm__
  make_quiet_check(env, instance);
#endif
  make_holders(env, instance);
  if (napi_status set = HOST(napi_set_named_property(env, exports, entry.name, package_class));
      set != napi_ok) {
    report(env, std::string("Failed to set export `") + entry.name + "`",
           host_fail(set, "napi_set_named_property failed"));
  }
  return exports;
}

}  // namespace

Fail bytes_key(napi_env env, const char* message, napi_value* out) {
  void* data = nullptr;
  PKGDOC_HOST(napi_get_instance_data(env, &data), message);
  // The class is exported only once the instance data is set.
  if (!data) return invalid_arg(message);
  PKGDOC_HOST(napi_get_reference_value(env, static_cast<Instance*>(data)->bytes_key, out),
              message);
  return nullptr;
}

Fail package_class(napi_env env, const char* message, napi_value* out) {
  void* data = nullptr;
  PKGDOC_HOST(napi_get_instance_data(env, &data), message);
  if (!data) return invalid_arg(message);
  PKGDOC_HOST(napi_get_reference_value(env, static_cast<Instance*>(data)->package_class, out),
              message);
  return nullptr;
}

Fail winner_holders(napi_env env, const char* message, Holders* out) {
  void* data = nullptr;
  *out = Holders{};
  PKGDOC_HOST(napi_get_instance_data(env, &data), message);
  const auto* instance = static_cast<const Instance*>(data);
  if (!instance || !instance->holders) return nullptr;
  PKGDOC_HOST(napi_get_reference_value(env, instance->holders, &out->map), message);
  PKGDOC_HOST(napi_get_reference_value(env, instance->holders_set, &out->set), message);
  PKGDOC_HOST(napi_get_reference_value(env, instance->holders_delete, &out->remove), message);
  return nullptr;
}

bool results_are_quiet(napi_env env) {
  void* data = nullptr;
  napi_value check = nullptr, answer = nullptr;
  bool quiet = false;
  if (HOST(napi_get_instance_data(env, &data)) != napi_ok || !data ||
      !static_cast<Instance*>(data)->quiet ||
      HOST(napi_get_reference_value(env, static_cast<Instance*>(data)->quiet, &check)) !=
          napi_ok ||
      !check || HOST(napi_call_function(env, check, check, 0, nullptr, &answer)) != napi_ok ||
      HOST(napi_get_value_bool(env, answer, &quiet)) != napi_ok)
    return false;
  return quiet;
}

Fail create_enum(napi_env env, const char* name, const char* const* members, std::size_t count,
                 napi_value* out) {
  PKGDOC_HOST(napi_create_object(env, out), "Failed to create napi object");
  for (std::size_t i = 0; i < count; ++i) {
    napi_value value = nullptr;
    PKGDOC_HOST(napi_create_string_utf8(env, members[i], NAPI_AUTO_LENGTH, &value),
                "Failed to create napi String");
    // The module's fixed message, its NUL and closing backtick included.
    PKGDOC_HOST(napi_set_named_property(env, *out, members[i], value),
                std::string("Failed to defined enum `") + name + std::string("\0`", 2));
  }
  return nullptr;
}

Fail create_function(napi_env env, const char* js_name, const char* snake_name,
                     napi_callback callback, napi_value* out) {
  PKGDOC_HOST(napi_create_function(env, js_name, std::char_traits<char>::length(js_name),
                                   callback, nullptr, out),
              std::string("Failed to register function `") + snake_name + "`");
  return nullptr;
}

}  // namespace pkgdoc::binding

extern "C" {

// napi_register_module_v1, or under WebAssembly napi_register_wasm_v1.
NAPI_MODULE_EXPORT napi_value NAPI_MODULE_INITIALIZER(napi_env env, napi_value exports) {
  return pkgdoc::binding::init(env, exports);
}

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return NAPI_VERSION; }

}
