// A tiny module over emnapi alone, without the workarounds of the loader:
// each function exercises one emnapi behaviour that the WebAssembly build of
// pkgdoc works around, so that the test notices when an upgrade changes it.
#include <node_api.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static napi_value arg0(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = NULL;
  napi_get_cb_info(env, info, &argc, &arg, NULL, NULL);
  return arg;
}

static napi_value number(napi_env env, uint32_t n) {
  napi_value out = NULL;
  napi_create_uint32(env, n, &out);
  return out;
}

// napi_create_string_latin1 of "a\0b" with its length.
static napi_value latin1(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value out = NULL;
  napi_create_string_latin1(env, "a\0b", 3, &out);
  return out;
}

// The UTF-8 bytes napi_get_value_string_utf8 writes for a string, in hex.
static napi_value utf8_hex(napi_env env, napi_callback_info info) {
  char bytes[32];
  size_t length = 0;
  napi_get_value_string_utf8(env, arg0(env, info), bytes, sizeof bytes, &length);
  static const char digits[] = "0123456789abcdef";
  char hex[64];
  for (size_t i = 0; i < length; i++) {
    hex[2 * i] = digits[(unsigned char)bytes[i] >> 4];
    hex[2 * i + 1] = digits[(unsigned char)bytes[i] & 15];
  }
  napi_value out = NULL;
  napi_create_string_utf8(env, hex, 2 * length, &out);
  return out;
}

// Where napi_get_typedarray_info says a view's bytes are.
static napi_value address(napi_env env, napi_callback_info info) {
  void* data = NULL;
  size_t length = 0;
  napi_get_typedarray_info(env, arg0(env, info), NULL, &length, &data, NULL, NULL);
  return number(env, (uint32_t)(uintptr_t)data);
}

// The status napi_get_typedarray_info returns for a value.
static napi_value info_status(napi_env env, napi_callback_info info) {
  napi_typedarray_type type;
  size_t length = 0;
  return number(env, napi_get_typedarray_info(env, arg0(env, info), &type, &length, NULL, NULL, NULL));
}

// napi_is_array of a value.
static napi_value is_array(napi_env env, napi_callback_info info) {
  bool result = false;
  napi_is_array(env, arg0(env, info), &result);
  napi_value out = NULL;
  napi_get_boolean(env, result, &out);
  return out;
}

// getenv of a name, through the loader's WASI environment; null when unset.
static napi_value env_of(napi_env env, napi_callback_info info) {
  char name[64];
  size_t length = 0;
  napi_get_value_string_utf8(env, arg0(env, info), name, sizeof name, &length);
  const char* value = getenv(name);
  napi_value out = NULL;
  if (value) napi_create_string_utf8(env, value, strlen(value), &out);
  else napi_get_null(env, &out);
  return out;
}

// napi_get_named_property of object args[0], the name args[1] written
// first into one static buffer, so that one address holds name after name.
static char name_buffer[64];
static napi_value named(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value args[2] = {NULL, NULL};
  napi_get_cb_info(env, info, &argc, args, NULL, NULL);
  size_t length = 0;
  napi_get_value_string_utf8(env, args[1], name_buffer, sizeof name_buffer, &length);
  napi_value out = NULL;
  napi_status status = napi_get_named_property(env, args[0], name_buffer, &out);
  return status == napi_ok ? out : number(env, 1000 + status);
}

// All napi_get_typedarray_info says of a value: [status, type, length,
// data, byte offset, whether the buffer is args[1]].
static napi_value view_info(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value args[2] = {NULL, NULL};
  napi_get_cb_info(env, info, &argc, args, NULL, NULL);
  napi_typedarray_type type = (napi_typedarray_type)99;
  size_t length = 7, offset = 7;
  void* data = NULL;
  napi_value buffer = NULL;
  const napi_status status = napi_get_typedarray_info(env, args[0], &type, &length, &data, &buffer, &offset);
  bool same = false;
  if (buffer) napi_strict_equals(env, buffer, args[1], &same);
  const uint32_t answers[] = {status, type, length, (uint32_t)(uintptr_t)data, offset, same};
  napi_value out = NULL;
  napi_create_array(env, &out);
  for (uint32_t i = 0; i < 6; i++) napi_set_element(env, out, i, number(env, answers[i]));
  return out;
}

// napi_typeof of a value, or 100 + the status when it fails.
static napi_value type_of(napi_env env, napi_callback_info info) {
  napi_valuetype type = napi_undefined;
  const napi_status status = napi_typeof(env, arg0(env, info), &type);
  return number(env, status == napi_ok ? (uint32_t)type : 100 + status);
}

NAPI_MODULE_INIT() {
  const napi_property_descriptor functions[] = {
      {"latin1", NULL, latin1, NULL, NULL, NULL, napi_default, NULL},
      {"utf8Hex", NULL, utf8_hex, NULL, NULL, NULL, napi_default, NULL},
      {"address", NULL, address, NULL, NULL, NULL, napi_default, NULL},
      {"infoStatus", NULL, info_status, NULL, NULL, NULL, napi_default, NULL},
      {"env", NULL, env_of, NULL, NULL, NULL, napi_default, NULL},
      {"isArray", NULL, is_array, NULL, NULL, NULL, napi_default, NULL},
      {"named", NULL, named, NULL, NULL, NULL, napi_default, NULL},
      {"viewInfo", NULL, view_info, NULL, NULL, NULL, napi_default, NULL},
      {"typeOf", NULL, type_of, NULL, NULL, NULL, napi_default, NULL},
  };
  napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions);
  return exports;
}
