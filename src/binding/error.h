// Error records: every failure travels back to the callback as one of these
// and is thrown there, and only there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace pkgdoc::binding {

// 0 to 22 mirror the host's status codes; anything else is Unknown.
enum class Status : std::uint16_t {
  kOk = 0,
  kInvalidArg = 1,
  kObjectExpected = 2,
  kStringExpected = 3,
  kNameExpected = 4,
  kFunctionExpected = 5,
  kNumberExpected = 6,
  kBooleanExpected = 7,
  kArrayExpected = 8,
  kGenericFailure = 9,
  kPendingException = 10,
  kCancelled = 11,
  kEscapeCalledTwice = 12,
  kHandleScopeMismatch = 13,
  kCallbackScopeMismatch = 14,
  kQueueFull = 15,
  kClosing = 16,
  kBigintExpected = 17,
  kDateExpected = 18,
  kArrayBufferExpected = 19,
  kDetachableArraybufferExpected = 20,
  kWouldDeadlock = 21,
  kNoExternalBuffersAllowed = 22,
  kUnknown = 1024,
};

const char* status_name(Status status);
Status status_of(napi_status host_status);

// An error thrown as npm throws it, not by its status: an instance of the
// global constructor `type` (Error when null) whose message is the reason,
// with `code` when set and then each property, in order. The values belong
// to the callback that made them.
struct NpmError {
  const char* type = nullptr;
  const char* code = nullptr;
  std::vector<std::pair<const char*, napi_value>> properties;
};

struct ErrorRecord {
  Status status;
  std::string reason;
  std::unique_ptr<ErrorRecord> cause;
  std::int64_t index = -1;  // an edit's, given to the error as `index` when set
  std::unique_ptr<NpmError> npm = nullptr;
};

// What a fallible step returns: a record when it failed, nothing (nullptr)
// when it did not. It must be looked at: dropping one would lose a failure.
class [[nodiscard]] Fail {
 public:
  Fail() = default;
  Fail(std::nullptr_t) {}
  explicit Fail(std::unique_ptr<ErrorRecord> record) : record_(std::move(record)) {}

  explicit operator bool() const { return record_ != nullptr; }
  ErrorRecord* operator->() const { return record_.get(); }
  ErrorRecord& operator*() const { return *record_; }
  // The record, to become the cause of another.
  std::unique_ptr<ErrorRecord> take() { return std::move(record_); }

 private:
  std::unique_ptr<ErrorRecord> record_;
};

inline Fail fail(Status status, std::string reason) {
  return Fail(std::make_unique<ErrorRecord>(ErrorRecord{status, std::move(reason), nullptr}));
}
inline Fail invalid_arg(std::string reason) {
  return fail(Status::kInvalidArg, std::move(reason));
}
inline Fail host_fail(napi_status status, std::string reason) {
  return fail(status_of(status), std::move(reason));
}
// npm's refusal, which is the module's own decision about its arguments.
inline Fail npm_fail(const char* code, std::string message,
                     std::vector<std::pair<const char*, napi_value>> properties = {},
                     const char* type = nullptr) {
  Fail record = invalid_arg(std::move(message));
  record->npm = std::make_unique<NpmError>(NpmError{type, code, std::move(properties)});
  return record;
}

// Throws the record into the host (a pending exception wins) and consumes it.
// A step of making npm's error that fails is thrown in its place.
void throw_error(napi_env env, Fail error);

}  // namespace pkgdoc::binding

// Returns early with the failure of a fallible step.
#define PKGDOC_TRY(expr)                              \
  do {                                                \
    ::pkgdoc::binding::Fail pkgdoc_error_ = (expr);   \
    if (pkgdoc_error_) return pkgdoc_error_;          \
  } while (0)

// Returns early when a host call fails; the message is built only then.
#define PKGDOC_HOST(call, message)                                    \
  do {                                                                \
    napi_status pkgdoc_status_ = HOST(call);                          \
    if (pkgdoc_status_ != napi_ok)                                    \
      return ::pkgdoc::binding::host_fail(pkgdoc_status_, (message)); \
  } while (0)
