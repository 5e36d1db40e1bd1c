// The export registry, filled by static registrations while the library
// loads, before any environment exists; only read afterwards.
#pragma once

#include <vector>

#include "error.h"

namespace pkgdoc::binding {

// Makes the value of one export for an environment.
using Creator = Fail (*)(napi_env env, napi_value* out);

struct ExportEntry {
  const char* name;
  Creator create;
};

// What a row of the class's property table is: the constructor, a member
// named by `name`, or the method keyed by Symbol.dispose (left out where the
// host has no such symbol).
enum class Role { kConstructor, kMember, kDispose, kStatic };

// One row of the class's property table: a getter or a method.
struct PropertyEntry {
  const char* name;
  napi_callback getter;
  napi_callback method;
  Role role;
};

struct ClassEntry {
  const char* name = nullptr;
  const PropertyEntry* table = nullptr;
  std::size_t size = 0;
};

std::vector<ExportEntry>& export_registry();
ClassEntry& class_registry();

struct RegisterExport {
  RegisterExport(const char* name, Creator create) { export_registry().push_back({name, create}); }
};
struct RegisterClassName {
  explicit RegisterClassName(const char* name) { class_registry().name = name; }
};
struct RegisterClassTable {
  RegisterClassTable(const PropertyEntry* table, std::size_t size) {
    class_registry().table = table;
    class_registry().size = size;
  }
};

// Creators of the exports, defined beside their callbacks.
Fail create_get_in(napi_env env, napi_value* out);
Fail create_has_in(napi_env env, napi_value* out);
Fail create_set_property_kind(napi_env env, napi_value* out);
Fail create_delete_property_kind(napi_env env, napi_value* out);
Fail create_detect_set_property_position(napi_env env, napi_value* out);
Fail create_detect_delete_property_position(napi_env env, napi_value* out);

// The property table of Package, `constructor` first, then the members in
// ascending code-point order, then the disposer.
extern const PropertyEntry kPackageTable[];
extern const std::size_t kPackageTableSize;

// The symbol under which each Package of this environment holds its view;
// a failure carries `message`.
Fail bytes_key(napi_env env, const char* message, napi_value* out);
// The class Package of this environment.
Fail package_class(napi_env env, const char* message, napi_value* out);

// The module's WeakMap from each Package to what keeps the objects its picks
// gave, with the map's set and delete; all null where there is none.
struct Holders {
  napi_value map = nullptr, set = nullptr, remove = nullptr;
};
Fail winner_holders(napi_env env, const char* message, Holders* out);

// Whether filling new objects and arrays can run no JavaScript now (no
// accessor on their prototypes). False when it cannot be told.
bool results_are_quiet(napi_env env);

// An enum object: one string property per member, each its own name.
Fail create_enum(napi_env env, const char* name, const char* const* members, std::size_t count,
                 napi_value* out);
// A plain function export.
Fail create_function(napi_env env, const char* js_name, const char* snake_name,
                     napi_callback callback, napi_value* out);

}  // namespace pkgdoc::binding
