// pickManifest and manifest: the options read from JavaScript, the pick made
// by the core, and the winner (or npm's error) made as npm makes it.
#include <cmath>
#include <string>

#include "../package/bin.h"
#include "../package/npm_spec.h"
#include "../package/pick.h"
#include "../package/walk.h"
#include "members.h"
#include "options.h"
#include "time_source.h"

namespace pkgdoc::binding {

namespace {

using package::PickOptions;
using package::PickResult;
using package::Value;
using Outcome = PickResult::Outcome;

// Hands back the object along with its function, because the function is later called with that
// object as its `this`.
Fail global_function(napi_env env, const char* object, const char* name, napi_value* self,
                     napi_value* fn) {
  PKGDOC_TRY(global_named(env, object, self));
  PKGDOC_HOST(napi_get_named_property(env, *self, name, fn), "Failed to get the global object");
  return nullptr;
}

// The JavaScript values the options and errors need, kept as given.
struct Given {
  // These handles go into the properties of npm's errors unchanged, so a caller finds the very
  // value it passed, while PickOptions holds the converted form the core works with. They are
  // valid only during the current call.
  napi_value wanted, before, avoid, default_tag;
  napi_value json, parse;  // JSON.parse
  bool before_set = false;  // whether `before` is truthy
};

// +new Date(before), which npm works out only for a document with times.
Fail before_time(napi_env env, const Given& given, PickOptions& o) {
  double time = 0;
  PKGDOC_TRY(date_number(env, given.before, &time));
  o.before = time;
  return nullptr;
}

// Fills two views of the same options: `given` for errors and `o` for the pick. Each property of
// `opts` is read once, in a fixed order, and any read may run a getter. An option that is missing
// leaves its field in `o` at the default.
Fail read_options(napi_env env, napi_value wanted, napi_value opts, Given& given, PickOptions& o) {
  given.wanted = wanted;
  PKGDOC_TRY(optional_text(env, wanted, "The wanted spec", &o.wanted));
  // An error lists `before` and `avoid` even when the caller gave neither, and then shows null for
  // them.
  PKGDOC_HOST(napi_get_null(env, &given.before), kOptionsMessage);
  given.avoid = given.before;
  PKGDOC_TRY(make_string(env, "latest", &given.default_tag));
  napi_valuetype type = napi_undefined;
  PKGDOC_TRY(type_of(env, opts, &type));
  napi_value value = nullptr;
  // Only undefined counts as missing here; null counts as given. So `nodeVersion: null` leaves the
  // version unset and also keeps process.version from being used. The value read stays in `value`
  // until the next call overwrites it.
  auto present = [&](const char* name, bool* is) -> Fail {
    PKGDOC_TRY(named(env, opts, name, &value));
    napi_valuetype t = napi_undefined;
    PKGDOC_TRY(type_of(env, value, &t));
    *is = t != napi_undefined;
    return nullptr;
  };
  bool is = false;
  // Anything that is not an object or function, such as undefined or a string, is taken as no
  // options at all and is not refused.
  const bool object = is_object(type);
  if (object) {
    PKGDOC_TRY(present("defaultTag", &is));
    if (is) {
      std::optional<std::string> tag;
      PKGDOC_TRY(optional_text(env, value, "defaultTag", &tag));
      // Reached for `defaultTag: null`: present() counts null as given and optional_text() leaves
      // it unset, so it is refused here and does not fall back to "latest".
      if (!tag) return fail(Status::kStringExpected, "defaultTag must be a string");
      o.default_tag = *tag;
      given.default_tag = value;
    }
    PKGDOC_TRY(present("before", &is));
    if (is) given.before = value;
  }
  // Done outside the object branch because `given.before` has a value either way: the null from
  // above gives false.
  PKGDOC_TRY(truthy_of(env, given.before, &given.before_set));
  bool node_given = false;
  if (object) {
    PKGDOC_TRY(present("nodeVersion", &node_given));
    if (node_given) PKGDOC_TRY(optional_text(env, value, "nodeVersion", &o.node_version));
    PKGDOC_TRY(present("npmVersion", &is));
    if (is) PKGDOC_TRY(optional_text(env, value, "npmVersion", &o.npm_version));
    PKGDOC_TRY(present("includeStaged", &is));
    if (is) PKGDOC_TRY(truthy_of(env, value, &o.include_staged));
    PKGDOC_TRY(present("avoid", &is));
    if (is) {
      given.avoid = value;
      bool set = false;
      PKGDOC_TRY(truthy_of(env, value, &set));
      napi_valuetype t = napi_undefined;
      PKGDOC_TRY(type_of(env, value, &t));
      // An empty string is falsy and so sets no range to avoid. Other types, such as the number 1,
      // stay in `given.avoid` for the error but do not reach the core.
      if (set && t == napi_string) {
        std::string text;
        PKGDOC_TRY(text_of(env, value, &text));
        o.avoid = std::move(text);
      } else if (set && t == napi_object) {
        // The range library reads any other object by its trim(), so a
        // String object is its text.
        napi_value trim = nullptr, trimmed = nullptr;
        PKGDOC_TRY(named(env, value, "trim", &trim));
        PKGDOC_TRY(type_of(env, trim, &t));
        if (t == napi_function) {
          // Called with the object as `this`, so new String(" 1.x ") gives "1.x". A trim() that
          // returns something other than a string leaves `o.avoid` unset.
          PKGDOC_HOST(napi_call_function(env, value, trim, 0, nullptr, &trimmed), kOptionsMessage);
          PKGDOC_TRY(type_of(env, trimmed, &t));
          if (t == napi_string) {
            std::string text;
            PKGDOC_TRY(text_of(env, trimmed, &text));
            o.avoid = std::move(text);
          }
        }
      }
    }
    PKGDOC_TRY(present("avoidStrict", &is));
    if (is) PKGDOC_TRY(truthy_of(env, value, &o.avoid_strict));
  }
  if (!node_given) {
    // process.version, where there is a process.
    napi_value global = nullptr, process = nullptr, version = nullptr;
    PKGDOC_HOST(napi_get_global(env, &global), kOptionsMessage);
    PKGDOC_TRY(named(env, global, "process", &process));
    napi_valuetype t = napi_undefined;
    PKGDOC_TRY(type_of(env, process, &t));
    // A host whose `process` is not an object leaves the node version unset. A version that is
    // undefined or null does the same, but one of another type is refused.
    if (t == napi_object) {
      PKGDOC_TRY(named(env, process, "version", &version));
      PKGDOC_TRY(optional_text(env, version, "process.version", &o.node_version));
    }
  }
  return nullptr;
}

// Turns a span of the document into a JavaScript value. An absent span becomes undefined, as
// reading a missing property would. The text is made a string before parse is called, so the span
// is no longer needed once JavaScript can run.
Fail json_parse(napi_env env, const Given& given, Value value, napi_value* out) {
  if (!value.present()) {
    PKGDOC_HOST(napi_get_undefined(env, out), "Failed to get undefined");
    return nullptr;
  }
  napi_value text = nullptr;
  PKGDOC_TRY(make_string(env, std::string_view(reinterpret_cast<const char*>(value.begin),
                                               static_cast<std::size_t>(value.end - value.begin)),
                         &text));
  PKGDOC_HOST(napi_call_function(env, given.json, given.parse, 1, &text, out),
              "Failed to parse the manifest");
  return nullptr;
}

// Defines an own data property, as a spread does, without setters.
Fail define(napi_env env, napi_value object, std::string_view name, napi_value value) {
  napi_value key = nullptr;
  PKGDOC_TRY(make_string(env, name, &key));
  // The key is passed as a value and not as a C string, since `name` is a string_view and need not
  // end in a zero. The default attributes make the property writable, enumerable and configurable,
  // like one made by assignment.
  const napi_property_descriptor d = {nullptr, key, nullptr, nullptr, nullptr, value,
                                      napi_default_jsproperty, nullptr};
  PKGDOC_HOST(napi_define_properties(env, object, 1, &d), "Failed to set a property");
  return nullptr;
}

Fail define_bool(napi_env env, napi_value object, const char* name, bool flag) {
  napi_value value = nullptr;
  PKGDOC_TRY(make_bool(env, flag, &value));
  return define(env, object, name, value);
}

// What the error paths need from the document, copied before any
// JavaScript runs.
struct ErrorParts {
  // `name` and `dist_tags` are spans and own nothing. They first point into the document, and
  // package_pick_manifest() moves them to copies that outlive make_result(). The strings here own
  // their text.
  std::string name_text;
  Value name, dist_tags;
  std::vector<std::string> versions;
  std::string policy_message;
};

// String(value) for most values, so undefined becomes "undefined" and an object's own toString()
// may run. A symbol cannot be converted and fails.
Fail js_text(napi_env env, napi_value value, std::string* out) {
  napi_value text = nullptr;
  PKGDOC_HOST(napi_coerce_to_string(env, value, &text), "Failed to convert a value to a string");
  return text_of(env, text, out);
}

// The host's URL for npm's specifier reading; one that throws is no URL there.
class HostUrls : public package::UrlReader {
 public:
  explicit HostUrls(napi_env env) : env_(env) {}
  // False means either that the text is no URL or that the host failed. Only `failure` tells the
  // two apart, so whoever uses this reader must look at it before trusting the answer.
  bool parse(const std::string& text, package::UrlParts& out) override {
    if (failure) return false;
    failure = read(text, out);
    if (failure) return false;
    return parsed_;
  }
  Fail failure;  // the host's own failure; later reads are not made

 private:
  Fail read(const std::string& text, package::UrlParts& out) {
    napi_value url = nullptr, arg = nullptr, parsed = nullptr, part = nullptr;
    // Cleared for each text, so that an early return reports no URL even when the text before it
    // was one.
    parsed_ = false;
    PKGDOC_TRY(global_named(env_, "URL", &url));
    PKGDOC_TRY(make_string(env_, text, &arg));
    // URL.canParse where the host has it, so that nothing is thrown.
    napi_value can_parse = nullptr, answer = nullptr;
    napi_valuetype type = napi_undefined;
    PKGDOC_TRY(named(env_, url, "canParse", &can_parse));
    PKGDOC_TRY(type_of(env_, can_parse, &type));
    if (type == napi_function) {
      bool ok = false;
      PKGDOC_HOST(napi_call_function(env_, url, can_parse, 1, &arg, &answer),
                  "Failed to read the wanted spec");
      PKGDOC_HOST(napi_get_value_bool(env_, answer, &ok), "Failed to read the wanted spec");
      if (!ok) return nullptr;
    }
    // The status is kept rather than returned at once, because a pending exception is an expected
    // answer here where the host has no canParse.
    const napi_status status = HOST(napi_new_instance(env_, url, 1, &arg, &parsed));
    if (status == napi_pending_exception) {
      // A throw is a text that is no URL; a pending status with nothing
      // thrown is the host failing.
      napi_value thrown = nullptr;
      // The exception has to be taken off the environment, since most later host calls would
      // refuse to run while it is pending.
      PKGDOC_HOST(napi_get_and_clear_last_exception(env_, &thrown),
                  "Failed to read the wanted spec");
      PKGDOC_TRY(type_of(env_, thrown, &type));
      if (type != napi_undefined) return nullptr;
    }
    if (status != napi_ok) return host_fail(status, "Failed to read the wanted spec");
    for (auto [name, field] :
         {std::pair{"protocol", &out.protocol}, std::pair{"hostname", &out.hostname},
          std::pair{"pathname", &out.pathname}, std::pair{"hash", &out.hash}}) {
      PKGDOC_TRY(named(env_, parsed, name, &part));
      PKGDOC_TRY(js_text(env_, part, field));
    }
    // Set only after all four parts are read, so a failure halfway does not pass for a parsed URL.
    parsed_ = true;
    return nullptr;
  }
  napi_env env_;
  bool parsed_ = false;
};

// npm's refusal of a tag: `r.spec` trimmed, as `r.wanted` of the package.
Fail invalid_tag(const ErrorParts& parts, const PickResult& r) {
  // Needs `r.wanted` to be set. With the name "foo" and the wanted text "a b" this gives "foo@a
  // b"; when the document's name is empty or falsy, the wanted text stands alone.
  const std::string raw = parts.name_text.empty() || !package::truthy(parts.name)
                              ? *r.wanted
                              : parts.name_text + "@" + *r.wanted;
  return npm_fail("EINVALIDTAGNAME",
                  "Invalid tag name \"" + r.spec + "\" of package \"" + raw +
                      "\": Tags may not have any characters that encodeURIComponent encodes.");
}

// Turns the outcome into what the caller sees. Only kManifest writes `result`; every other outcome
// comes back as a Fail that carries npm's code, message and properties. It may run JavaScript at
// many points, so apart from the manifest, which is read first, it must be given copies and not
// spans into the document.
Fail make_result(Call& call, const Given& given, const PickOptions& o, PickResult& r,
                 const package::BinPlan& bin, ErrorParts& parts, napi_value* result) {
  napi_env env = call.env;
  auto parsed = [&](Value v, napi_value* out) { return json_parse(env, given, v, out); };
  auto string = [&](std::string_view s, napi_value* out) { return make_string(env, s, out); };
  napi_value versions = nullptr, name = nullptr, wanted = given.wanted, type = nullptr;
  // The four outcomes left out use neither value. For kManifest and kTooMany, `parts` has not even
  // been filled.
  if (r.outcome != Outcome::kManifest && r.outcome != Outcome::kUnsupported &&
      r.outcome != Outcome::kInvalidName && r.outcome != Outcome::kTooMany) {
    PKGDOC_TRY(make_string_array(env, parts.versions, &versions));
    PKGDOC_TRY(parsed(parts.name, &name));
  }
  switch (r.outcome) {
    case Outcome::kManifest: {
      // A manifest the core has put together as new text takes the place of the document's own.
      // With neither, the winner is an empty object.
      if (!r.spread.empty()) {
        const auto* text = reinterpret_cast<const package::Byte*>(r.spread.data());
        PKGDOC_TRY(parsed(Value{text, text + r.spread.size()}, result));
      } else if (r.manifest.present()) {
        PKGDOC_TRY(parsed(r.manifest, result));
      } else {
        PKGDOC_TRY(make_object(env, result));
      }
      napi_valuetype t = napi_undefined;
      PKGDOC_TRY(type_of(env, *result, &t));
      // A version's entry in the document can be something other than an object, such as a string.
      // It is returned as parsed, since it can carry neither marks nor a `bin`.
      if (t != napi_object) return nullptr;
      if (r.should_avoid) PKGDOC_TRY(define_bool(env, *result, "_shouldAvoid", true));
      // Outside the range both marks are set, and `_isSemVerMajor` may be false. Within it neither
      // exists, so absence and false mean different things.
      if (r.outside_range) {
        PKGDOC_TRY(define_bool(env, *result, "_outsideDependencyRange", true));
        PKGDOC_TRY(define_bool(env, *result, "_isSemVerMajor", r.semver_major));
      }
      // The plan was made from the manifest's text before parsing. Any kind other than these two
      // leaves the parsed `bin` as it is.
      if (bin.kind == package::BinPlan::Kind::kDelete) {
        napi_value key = nullptr;
        bool deleted = false;
        PKGDOC_TRY(string("bin", &key));
        PKGDOC_HOST(napi_delete_property(env, *result, key, &deleted), "Failed to set a property");
      } else if (bin.kind == package::BinPlan::Kind::kSet) {
        napi_value clean = nullptr, value = nullptr;
        PKGDOC_TRY(make_object(env, &clean));
        for (const auto& [command, path] : bin.entries) {
          if (command == "__proto__") continue;  // assigning a string there does nothing
          PKGDOC_TRY(string(path, &value));
          PKGDOC_TRY(define(env, clean, command, value));
        }
        PKGDOC_TRY(define(env, *result, "bin", clean));
      }
      return nullptr;
    }
    case Outcome::kNotFound:
    case Outcome::kForbidden: {
      bool before = false;
      PKGDOC_TRY(truthy_of(env, given.before, &before));
      std::string wanted_text, pckg;
      // Uses the caller's value and not the parsed option, so a call for "foo" without a wanted
      // spec reads "foo@undefined".
      PKGDOC_TRY(js_text(env, given.wanted, &wanted_text));
      pckg = parts.name_text + "@" + wanted_text;
      if (before) {
        napi_value date = nullptr, fn = nullptr, text = nullptr;
        PKGDOC_TRY(new_date(env, given.before, &date));
        PKGDOC_HOST(napi_get_named_property(env, date, "toLocaleString", &fn), kOptionsMessage);
        // The date is written in the host's locale and time zone, so this part of the message
        // differs between machines.
        PKGDOC_HOST(napi_call_function(env, date, fn, 0, nullptr, &text), kOptionsMessage);
        std::string local;
        PKGDOC_TRY(text_of(env, text, &local));
        pckg += " with a date before " + local;
      }
      const bool forbidden = r.outcome == Outcome::kForbidden;
      const std::string message =
          forbidden ? "Could not download " + pckg + " due to policy violations:\n" + parts.policy_message
                    : "No matching version found for " + pckg + ".";
      napi_value tags = nullptr;
      PKGDOC_TRY(string(package::spec_type(o.wanted), &type));
      PKGDOC_TRY(parsed(parts.dist_tags, &tags));
      return npm_fail(forbidden ? "E403" : "ETARGET", message,
                      {{"type", type}, {"wanted", wanted}, {"versions", versions}, {"name", name},
                       {"distTags", tags}, {"defaultTag", given.default_tag}});
    }
    case Outcome::kUnsupported: {
      HostUrls urls(env);
      package::SpecError e = package::explain_spec(r.spec, urls);
      // Checked before `e` is looked at: after a host failure the reader answered false, and the
      // explanation would rest on that.
      if (urls.failure) return std::move(urls.failure);
      if (e.kind == package::SpecError::Kind::kUrl) {
        // The host's URL decides, as in npm; one that does not parse
        // throws its own error.
        napi_value url = nullptr, parsed = nullptr, part = nullptr;
        std::string protocol, hash;
        PKGDOC_TRY(global_named(env, "URL", &url));
        PKGDOC_TRY(string(e.url, &part));
        PKGDOC_HOST(napi_new_instance(env, url, 1, &part, &parsed), "Failed to read the wanted spec");
        PKGDOC_TRY(named(env, parsed, "protocol", &part));
        PKGDOC_TRY(js_text(env, part, &protocol));
        PKGDOC_TRY(named(env, parsed, "hash", &part));
        PKGDOC_TRY(js_text(env, part, &hash));
        // The new explanation replaces the old one and can be of any kind, so the checks below
        // apply to it as well.
        e = package::explain_url(e, protocol, hash);
      }
      if (e.kind == package::SpecError::Kind::kInvalidTag) {
        // The order matters: the untrimmed text is saved before `r.spec` is trimmed. A spec " a b
        // " for "foo" is then reported as tag "a b" of package "foo@ a b ".
        r.wanted = r.spec;
        r.spec = std::string(package::semver::js_trim(r.spec));
        return invalid_tag(parts, r);
      }
      if (e.kind != package::SpecError::Kind::kError)
        return npm_fail(nullptr, "Only tag, version, and range are supported");
      // The core's own code and message are used, and a URI error is raised as a URIError, not as
      // the default class.
      return npm_fail(e.code, e.message, {}, e.uri_error ? "URIError" : nullptr);
    }
    case Outcome::kInvalidName: return npm_fail("EINVALIDPACKAGENAME", r.spec);
    case Outcome::kInvalidTag: return invalid_tag(parts, r);
    case Outcome::kNoVersions: {
      PKGDOC_TRY(string(r.type, &type));
      // While the core kept the wanted text, the error holds the caller's own value, so undefined
      // stays undefined. Only when the core settled on another text is that text shown.
      if (r.wanted != o.wanted) PKGDOC_TRY(string(*r.wanted, &wanted));
      return npm_fail("ENOVERSIONS", "No versions available for " + parts.name_text,
                      {{"name", name}, {"type", type}, {"wanted", wanted}, {"before", given.before},
                       {"versions", versions}});
    }
    case Outcome::kTooMany:
      return invalid_arg("The document's versions, time, stagedVersions or policyRestrictions is an array or "
                         "string of more than 16,777,216 elements or characters, too many to pick from");
    case Outcome::kNoAvoidable:
      return npm_fail("ETARGET", "No avoidable versions for " + parts.name_text,
                      {{"name", name}, {"wanted", wanted}, {"avoid", given.avoid},
                       {"before", given.before}, {"versions", versions}});
  }
  return nullptr;
}

}  // namespace

// Works in phases: read the options, settle the bytes and index, pick, answer dates and pick again
// until none are open, then copy what is needed and build the result. JavaScript may run between
// the phases, so no span or index reference may be carried from one to the next without settle().
Fail package_pick_manifest(Call& call, napi_value* result) {
  napi_env env = call.env;
  Given given{};
  PKGDOC_TRY(global_function(env, "JSON", "parse", &given.json, &given.parse));
  PickOptions options;
  // Reading the options can run JavaScript, so the document is read after.
  PKGDOC_TRY(read_options(env, call.args[0], call.args[1], given, options));
  package::Value doc;
  NativePackage& native = *call.package;
  // The bytes, and the index over them. Whatever JavaScript runs (new
  // Date(before), Date.parse) may take the bytes away or, by disposing of
  // the Package or evicting its copy, the index: both are read again after.
  auto settle = [&]() -> Fail {
    // The bytes are checked even when the index is still there, because its spans point into them.
    // An index that survived is reused, so calling this again costs little.
    PKGDOC_TRY(indexed_document_of(call, &doc));
    if (native.pick_index) return nullptr;
    std::unique_ptr<package::PickIndex> built(new package::PickIndex);
    built->build(doc);
    return keep_pick_index(call, std::move(built));
  };
  PKGDOC_TRY(settle());
  // Both conditions are needed: a `before` given for a document without times is not converted, so
  // a valueOf() on it does not run at this point.
  if (given.before_set && package::truthy(native.pick_index->doc.time)) {
    PKGDOC_TRY(before_time(env, given, options));
    PKGDOC_TRY(settle());
  }
  package::TimeAnswers times;
  PickResult picked;
  // A walk that meets dates without an answer leaves `times` incomplete, and its pick is not used.
  // `times` lives outside the loop so that the next walk can see the answers already found.
  PKGDOC_TRY(pick_indexed(call, *native.pick_index, options, times, &picked));
  while (!times.complete()) {
    // Date.parse runs between walks, never in one.
    PKGDOC_TRY(answer_times(env, times));
    PKGDOC_TRY(settle());
    // The index is looked up again through `native`, since settle() may just have built a new one.
    // A reference kept from before the loop could point to a freed index, which is why `index` is
    // bound only below.
    PKGDOC_TRY(pick_indexed(call, *native.pick_index, options, times, &picked));
  }
  const package::PickIndex& index = *native.pick_index;
  const package::Packument& packument = index.doc;
  if (picked.outcome == Outcome::kManifest) PKGDOC_TRY(check_indexed_value(call, &picked.manifest));
  // Everything taken from the document is copied before the result is made.
  package::BinPlan bin;
  ErrorParts parts;
  if (picked.outcome == Outcome::kManifest) {
    // Without marks, the object an earlier pick made of this manifest, as
    // npm gives the document's own object every time.
    const bool shared = !picked.should_avoid && !picked.outside_range && picked.spread.empty();
    WinnerKey key;
    if (shared) {
      PKGDOC_TRY(find_winner(call, picked.manifest, &key, result));
      // An earlier object is returned as it stands, with its `bin` already put in order and with
      // any changes the caller has made to it.
      if (*result) return nullptr;
    }
    // The manifest's text becomes a string before any JavaScript runs.
    bin = package::plan_bin(picked.manifest);
    PKGDOC_TRY(make_result(call, given, options, picked, bin, parts, result));
    // Kept only once make_result() has finished with it, under the key find_winner() filled in, so
    // a failed result is not remembered.
    return shared ? keep_winner(call, key, *result) : nullptr;
  }
  // Leaves before the versions are copied; the message is fixed text and needs nothing from
  // `parts`.
  if (picked.outcome == Outcome::kTooMany) return make_result(call, given, options, picked, bin, parts, result);
  parts.name = packument.name;
  parts.name_text = package::js_string(packument.name);
  parts.dist_tags = packument.dist_tags;
  PKGDOC_TRY(check_listed_once(call));
  // Each key is copied into a string of its own, because the error's array is made when JavaScript
  // may already have run.
  for (std::size_t i = 0; i < index.version_count(); ++i) parts.versions.emplace_back(index.version_key(i));
  parts.policy_message = package::js_string(package::last_member(packument.policy, "message"));
  // The values the error holds are parsed from copies.
  std::string name_copy, tags_copy;
  // Returns a span over the copy in `s`. The two strings must therefore stay alive and unchanged
  // until make_result() returns. An absent value stays absent and so becomes undefined in the
  // error.
  auto copy = [](Value v, std::string& s) {
    if (!v.present()) return v;
    s.assign(reinterpret_cast<const char*>(v.begin), static_cast<std::size_t>(v.end - v.begin));
    const auto* b = reinterpret_cast<const Byte*>(s.data());
    return Value{b, b + s.size()};
  };
  parts.name = copy(parts.name, name_copy);
  parts.dist_tags = copy(parts.dist_tags, tags_copy);
  return make_result(call, given, options, picked, bin, parts, result);
}

// Looks up one exact key: "1.2.3" finds only an entry of that name, and a range or a tag is not
// resolved. The object is parsed anew on each call and is not shared with what picks return.
Fail package_manifest(Call& call, napi_value* result) {
  napi_env env = call.env;
  std::optional<std::string> version;
  PKGDOC_TRY(optional_text(env, call.args[0], "The version", &version));
  // Undefined and null pass optional_text() as unset, but a version is required here, so they are
  // refused like any other type.
  if (!version) return fail(Status::kStringExpected, "The version must be a string");
  napi_value json = nullptr, parse = nullptr;
  PKGDOC_TRY(global_function(env, "JSON", "parse", &json, &parse));
  package::Value doc;
  // Read after JSON.parse is fetched, since a getter on the global object could run JavaScript
  // that disposes of the Package.
  PKGDOC_TRY(indexed_document_of(call, &doc));
  // A pick made before read the versions: look there; else one pass.
  Value manifest;
  // No index is built here. Without one the document is read for this call only and nothing is
  // kept for the next.
  if (call.package->pick_index) {
    // The index lists an array's or a string's own properties too, which
    // manifest() does not read.
    const package::PickIndex& index = *call.package->pick_index;
    // When `versions` is not an object, `manifest` stays absent and the answer is null.
    if (index.doc.versions.is_object()) manifest = index.find_version(*version);
    PKGDOC_TRY(check_indexed_value(call, &manifest));
  } else {
    package::Packument packument;
    packument.read(doc);
    manifest = package::last_member(packument.versions, *version);
  }
  // A version that is not listed gives null and no error. An entry that is itself null in the
  // document looks the same to the caller.
  if (!manifest.present()) return make_null(env, result);
  napi_value text = nullptr;
  PKGDOC_TRY(make_string(env, std::string_view(reinterpret_cast<const char*>(manifest.begin),
                                               static_cast<std::size_t>(manifest.end - manifest.begin)),
                         &text));
  PKGDOC_HOST(napi_call_function(env, json, parse, 1, &text, result), "Failed to parse the manifest");
  return nullptr;
}

}  // namespace pkgdoc::binding
