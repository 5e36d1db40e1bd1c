// A second addon for the hostile-value tests: it hands out objects that
// carry its own native state, so that pkgdoc can be shown to refuse them as
// `this` rather than read them as a Package.
#include <stdlib.h>

#include <node_api.h>

static void finalize(napi_env env, void* data, void* hint) {
  (void)env;
  (void)hint;
  free(data);
}

// A fresh object wrapped with 64 bytes of this addon's state; with a true
// argument it is also type-tagged, with a tag of this addon's own.
static napi_value make(napi_env env, napi_callback_info info) {
  static const napi_type_tag tag = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  size_t argc = 1;
  napi_value arg = NULL, object = NULL;
  bool tagged = false;
  if (napi_get_cb_info(env, info, &argc, &arg, NULL, NULL) != napi_ok) return NULL;
  if (argc > 0) napi_get_value_bool(env, arg, &tagged);
  if (napi_create_object(env, &object) != napi_ok) return NULL;
  void* state = calloc(1, 64);
  if (!state || napi_wrap(env, object, state, finalize, NULL, NULL) != napi_ok) {
    free(state);
    return NULL;
  }
  if (tagged) napi_type_tag_object(env, object, &tag);
  return object;
}

// An external value: native state with no object around it.
static napi_value external(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value value = NULL;
  void* state = calloc(1, 64);
  if (!state || napi_create_external(env, state, finalize, NULL, &value) != napi_ok) {
    free(state);
    return NULL;
  }
  return value;
}

static napi_value init(napi_env env, napi_value exports) {
  napi_property_descriptor properties[] = {
      {"make", NULL, make, NULL, NULL, NULL, napi_enumerable, NULL},
      {"external", NULL, external, NULL, NULL, NULL, napi_enumerable, NULL},
  };
  napi_define_properties(env, exports, 2, properties);
  return exports;
}

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
