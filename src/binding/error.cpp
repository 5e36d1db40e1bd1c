// Error records made into the host's errors and thrown: the one place the
// module throws.
#include "error.h"

#include "convert.h"

namespace pkgdoc::binding {

namespace {

constexpr const char* kNames[] = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};
constexpr unsigned kKnown = sizeof(kNames) / sizeof(kNames[0]);

// The results of the host calls here are not examined: the record is dropped
// whatever happens, and nothing better can be thrown.
napi_value to_js(napi_env env, const ErrorRecord& record) {
  napi_value code = nullptr, message = nullptr, error = nullptr;
  const char* name = status_name(record.status);
  HOST(napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &code));
  HOST(napi_create_string_utf8(env, record.reason.data(), record.reason.size(), &message));
  if (HOST(napi_create_error(env, code, message, &error)) != napi_ok) return nullptr;
  if (record.cause) {
    if (napi_value cause = to_js(env, *record.cause))
      HOST(napi_set_named_property(env, error, "cause", cause));
  }
  napi_value index = nullptr;
  if (record.index >= 0 &&
      HOST(napi_create_uint32(env, static_cast<std::uint32_t>(record.index), &index)) == napi_ok)
    HOST(napi_set_named_property(env, error, "index", index));
  return error;
}

Fail set_named(napi_env env, napi_value object, const char* name, napi_value value) {
  PKGDOC_HOST(napi_set_named_property(env, object, name, value), "Failed to set a property");
  return nullptr;
}

// Unlike to_js, every step is checked: npm's error is what the caller
// expects to catch, so a failure to make it must be told.
Fail throw_npm(napi_env env, const ErrorRecord& record) {
  const NpmError& npm = *record.npm;
  napi_value text = nullptr, error = nullptr;
  PKGDOC_TRY(make_string(env, record.reason, &text));
  if (npm.type) {
    napi_value constructor = nullptr;
    PKGDOC_TRY(global_named(env, npm.type, &constructor));
    PKGDOC_HOST(napi_new_instance(env, constructor, 1, &text, &error), "Failed to create an Error");
  } else {
    PKGDOC_HOST(napi_create_error(env, nullptr, text, &error), "Failed to create an Error");
  }
  if (npm.code) {
    napi_value code = nullptr;
    PKGDOC_TRY(make_string(env, npm.code, &code));
    PKGDOC_TRY(set_named(env, error, "code", code));
  }
  for (const auto& [name, value] : npm.properties) PKGDOC_TRY(set_named(env, error, name, value));
  PKGDOC_HOST(napi_throw(env, error), "Failed to throw an Error");
  return nullptr;
}

}  // namespace

const char* status_name(Status status) {
  auto n = static_cast<unsigned>(status);
  return n < kKnown ? kNames[n] : "Unknown";
}

Status status_of(napi_status host_status) {
  auto n = static_cast<unsigned>(host_status);
  return n < kKnown ? static_cast<Status>(n) : Status::kUnknown;
}

void throw_error(napi_env env, Fail error) {
  if (error && error->npm) error = throw_npm(env, *error);
  if (!error || error->status == Status::kPendingException) return;
  bool pending = false;
  // If the host cannot even say whether an exception is pending, throwing
  // another one could only make things worse.
  if (HOST(napi_is_exception_pending(env, &pending)) != napi_ok) return;
  if (pending) {
    napi_value exception = nullptr;
    if (HOST(napi_get_and_clear_last_exception(env, &exception)) == napi_ok)
      HOST(napi_throw(env, exception));
    return;
  }
  if (napi_value value = to_js(env, *error)) HOST(napi_throw(env, value));
}

}  // namespace pkgdoc::binding
