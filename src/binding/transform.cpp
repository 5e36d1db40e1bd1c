// transform: the options read from JavaScript, the document made by the
// core, and a new Buffer filled from its pieces in one copy.
#include <cmath>
#include <memory>

#include "../package/transform.h"
#include "members.h"
#include "options.h"
#include "time_source.h"

namespace pkgdoc::binding {

namespace {

using package::TransformOptions;

// +new Date(value), which must be a date.
Fail time_of(napi_env env, napi_value value, double* out) {
  PKGDOC_TRY(date_number(env, value, out));
  // An invalid Date turns into NaN as a number, so this test is what rejects it.
  if (std::isnan(*out)) return invalid_arg("options.versions.before is not a valid date");
  return nullptr;
}

// Fills `o` in place, stopping at the first bad option. `type` is shared: each option() call
// overwrites it with the type of the value just read, so a test of it must come before the next
// call. `exclude` owns the range that `o.exclude` only points to, so the caller must keep it as
// long as `o` is used.
Fail read_options(napi_env env, napi_value given, TransformOptions& o,
                  std::unique_ptr<package::semver::Range>& exclude) {
  napi_valuetype type = napi_undefined;
  PKGDOC_TRY(type_of(env, given, &type));
  if (absent(type)) return nullptr;
  if (!is_object(type)) return fail(Status::kObjectExpected, "options must be an object");
  napi_value value = nullptr;
  PKGDOC_TRY(option(env, given, "abbreviate", &value, &type));
  if (type == napi_boolean) {
    bool flag = false;
    PKGDOC_HOST(napi_get_value_bool(env, value, &flag), kOptionsMessage);
    // An explicit false leaves the default, just as an absent option does.
    if (flag) o.abbreviate = TransformOptions::Abbreviate::kYes;
  } else if (is_object(type)) {
    napi_value time = nullptr;
    PKGDOC_TRY(option(env, value, "time", &time, &type));
    bool flag = false;
    if (type == napi_boolean) PKGDOC_HOST(napi_get_value_bool(env, time, &flag), kOptionsMessage);
    else if (!absent(type)) return fail(Status::kBooleanExpected, "options.abbreviate.time must be a boolean");
    // An object asks for abbreviation by being there: {} and { time: false } give kYes, { time:
    // true } gives kWithTime.
    o.abbreviate = flag ? TransformOptions::Abbreviate::kWithTime : TransformOptions::Abbreviate::kYes;
  } else if (!absent(type)) {
    return fail(Status::kBooleanExpected, "options.abbreviate must be a boolean or { time }");
  }

  PKGDOC_TRY(option(env, given, "tarballs", &value, &type));
  if (is_object(type)) {
    napi_value text = nullptr;
    PKGDOC_TRY(option(env, value, "from", &text, &type));
    // An absent `from` or `to` is not skipped here, unlike `before` and `exclude` below:
    // string_option gets its type and decides.
    PKGDOC_TRY(string_option(env, text, type, "options.tarballs.from", &o.from));
    PKGDOC_TRY(option(env, value, "to", &text, &type));
    PKGDOC_TRY(string_option(env, text, type, "options.tarballs.to", &o.to));
    o.tarballs = true;
  } else if (!absent(type)) {
    return fail(Status::kObjectExpected, "options.tarballs must be { from, to }");
  }

  PKGDOC_TRY(option(env, given, "versions", &value, &type));
  if (is_object(type)) {
    napi_value field = nullptr;
    PKGDOC_TRY(option(env, value, "before", &field, &type));
    if (!absent(type)) {
      PKGDOC_TRY(time_of(env, field, &o.limit));
      // Set only once time_of has succeeded, so `limit` is never NaN while `before` is true.
      o.before = true;
    }
    PKGDOC_TRY(option(env, value, "exclude", &field, &type));
    if (!absent(type)) {
      std::string range;
      PKGDOC_TRY(string_option(env, field, type, "options.versions.exclude", &range));
      exclude.reset(new package::semver::Range());
      if (!exclude->parse(range, {}))
        return invalid_arg("options.versions.exclude is not a valid range: " + range);
      // The pointer is handed over only after the range parsed, and stays good after this function
      // returns because the range is on the heap.
      o.exclude = exclude.get();
    }
  } else if (!absent(type)) {
    return fail(Status::kObjectExpected, "options.versions must be { before, exclude }");
  }

  PKGDOC_TRY(option(env, given, "omit", &value, &type));
  if (!absent(type)) {
    StringList names;
    PKGDOC_TRY(get_strings(env, value, &names));
    for (std::size_t i = 0; i < names.size(); ++i) o.omit.emplace_back(names[i]);
  }
  return nullptr;
}

}  // namespace

// The options are read once, then the transform runs until it needs no more times. A run that
// lacks some lists their texts in `times` and is not found; answer_times parses them, and the next
// run starts over with the answers, which `times` carries from round to round.
Fail package_transform(Call& call, napi_value* result) {
  TransformOptions options;
  std::unique_ptr<package::semver::Range> exclude;
  PKGDOC_TRY(read_options(call.env, call.args[0], options, exclude));
  package::TimeAnswers times;
  package::Pieces pieces;
  for (;;) {
    // Reading the options and parsing times may run JavaScript: the
    // document is taken as it is after that.
    package::Value doc;
    PKGDOC_TRY(document_of(call, &doc));
    if (package::transform(doc, options, times, pieces).found()) break;
    // What the unfinished run gathered is dropped, so the next one starts with no pieces.
    pieces = package::Pieces();
    PKGDOC_TRY(answer_times(call.env, times));
  }
  return make_buffer(
      call.env, pieces.size(), [&](Byte* out) { pieces.copy_to(out); }, result);
}

}  // namespace pkgdoc::binding
