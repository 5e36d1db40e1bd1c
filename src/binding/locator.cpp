// getIn and hasIn: the path lookup over any JSON text.
#include "callback.h"
#include "registry.h"

namespace pkgdoc::binding {

namespace {

// Converts (bytes, key path) and runs the lookup. Converting the key path can
// run JavaScript that detaches or resizes the buffer, so the view is read
// again afterwards and only that reading is used.
Fail run_lookup(Call& call, Bytes* bytes, json::Lookup* out) {
  PKGDOC_TRY(get_bytes(call.env, call.args[0], bytes));
  StringList keys;
  PKGDOC_TRY(get_strings(call.env, call.args[1], &keys));
  PKGDOC_TRY(get_bytes(call.env, call.args[0], bytes));
  PKGDOC_TRY(check_key_path(keys));
  std::vector<std::string_view> path = keys.views();
  *out = json::lookup(bytes->begin(), bytes->end(), path.data(), path.size(), true);
  if (out->outcome == json::Lookup::Outcome::kFailed)
    return reader_fail(bytes->begin(), bytes->end(), out->fault);
  return nullptr;
}

Fail get_in(Call& call, napi_value* result) {
  Bytes bytes;
  json::Lookup found;
  PKGDOC_TRY(run_lookup(call, &bytes, &found));
  if (found.outcome == json::Lookup::Outcome::kAbsent) return make_null(call.env, result);
  // Offsets count from the view's first byte.
  const Byte* end = json::trim_ws_end(found.value_begin, found.value_end);
  return make_span(call.env, json::span_of(bytes.begin(), found.value_begin, end),
                   SpanShape::kObject, result);
}

Fail has_in(Call& call, napi_value* result) {
  Bytes bytes;
  json::Lookup found;
  PKGDOC_TRY(run_lookup(call, &bytes, &found));
  return make_bool(call.env, found.outcome == json::Lookup::Outcome::kFound, result);
}

}  // namespace

Fail create_get_in(napi_env env, napi_value* out) {
  return create_function(env, "getIn", "get_in", &callback<2, false, get_in>, out);
}

Fail create_has_in(napi_env env, napi_value* out) {
  return create_function(env, "hasIn", "has_in", &callback<2, false, has_in>, out);
}

}  // namespace pkgdoc::binding
