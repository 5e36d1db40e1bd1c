// The class Package: construction, disposal, the finaliser, recognising
// `this`, and the property table.
#include "callback.h"
#include "members.h"
#include "registry.h"
#include "wasm_input.h"

#include <cstdlib>
#include <cstring>

namespace pkgdoc::binding {

namespace {

// Marks objects made by this module's constructor; objects wrapped by other
// addons carry no such tag and are refused.
constexpr napi_type_tag kPackageTag = {0x8d3b0c5e1f6a4b27ULL, 0xa1c94e7d2b60f385ULL};

#ifndef __wasm__
// Where a Package gets its bytes: the caller's view, held by the Package
// object under the module's symbol (a fixed, hidden property, not copied by
// spreading or cloning). A native strong reference would keep the buffer
// until the finaliser runs, which the host defers past the collection that
// found the Package dead, so that a loop making Packages held every buffer
// it had seen; held by the object, the buffer goes in the same collection.
// The native package reaches the view through a weak reference, which lives
// as long as the object does. The property is configurable only so that
// disposing of the Package can remove it.
Fail keep_bytes(napi_env env, napi_value self, napi_value view, NativePackage* native) {
  static const char* const kMessage = "Failed to initialize class `constructor`";
  napi_value key = nullptr;
  PKGDOC_TRY(bytes_key(env, kMessage, &key));
  const napi_property_descriptor property = {nullptr, key,  nullptr,           nullptr,
                                             nullptr, view, napi_configurable, nullptr};
  PKGDOC_HOST(napi_define_properties(env, self, 1, &property), kMessage);
  PKGDOC_HOST(napi_create_reference(env, view, 0, &native->view), kMessage);
  return nullptr;
}
#endif

// Frees the pick index, telling the engine its memory is gone. A failure
// keeps both, for another call to finish.
Fail drop_pick_index(napi_env env, NativePackage& native, const char* message) {
  if (native.index_bytes) {
    std::int64_t total = 0;
    PKGDOC_HOST(napi_adjust_external_memory(env, -native.index_bytes, &total), message);
    native.index_bytes = 0;
  }
  native.indexed.reset();
  native.pick_index.reset();
  return nullptr;
}

void finalize_package(napi_env env, void* data, void*) {
  PKGDOC_IF_STOPPED_RETURN;
  auto* native = static_cast<NativePackage*>(data);
  PKGDOC_NOTE_PACKAGE(false);
  PKGDOC_UNCOUNTED;
  // A finaliser has nobody to report a failure to; the index and the
  // references to what picks gave go with the native package either way.
  Fail unreported = drop_pick_index(env, *native, "");
  static_cast<void>(unreported);
  unreported = drop_winners(env, *native, nullptr, "");
  static_cast<void>(unreported);
  if (native->view) HOST(napi_delete_reference(env, native->view));
  if (native->reader) HOST(napi_delete_reference(env, native->reader));
#ifdef __wasm__
  release_copy(native->copy);
#endif
  delete native;
}

Fail construct(Call& call, napi_value* result) {
  napi_env env = call.env;
  // Package.fromIndexed() constructs through here; nothing else can.
  const bool indexed = take_indexed_construction();
  napi_value new_target = nullptr;
  PKGDOC_HOST(napi_get_new_target(env, call.info, &new_target),
              "Failed to initialize napi function call.");
  Bytes bytes;
  PKGDOC_TRY(get_bytes(env, call.args[0], &bytes));
  // Wrapping anything but a fresh instance (the global object, when called
  // without `new`) would attach state where nobody expects it. Deno gives a
  // plain call an undefined new.target rather than none.
  if (new_target) {
    napi_valuetype target_type = napi_undefined;
    PKGDOC_HOST(napi_typeof(env, new_target, &target_type), "Failed to initialize napi function call.");
    if (target_type == napi_undefined) new_target = nullptr;
  }
  if (!new_target) return invalid_arg("Class constructor Package cannot be invoked without 'new'");
  json::Lookup check;
  if (!indexed) {
    check = json::validate_document(bytes.begin(), bytes.end());
    if (check.failed()) return reader_fail(bytes.begin(), bytes.end(), check.fault);
  }

  auto* native = new NativePackage;
  native->data = bytes.data;
  native->view_length = bytes.length;
  native->section_length = bytes.length;
  if (!indexed) {
    native->doc_offset = static_cast<std::size_t>(check.value_begin - bytes.begin());
    native->doc_length = static_cast<std::size_t>(check.value_end - check.value_begin);
  }
#ifdef __wasm__
  // The loader's copy of the view in wasm memory, now the package's own.
  native->copy = adopt_input(native, bytes.data, bytes.length);
  if (!native->copy) {
    delete native;
    return fail(Status::kGenericFailure, "Out of memory");
  }
  // The index's spans point into the package's own copy.
  if (indexed) {
    if (Fail error = adopt_index(env, nullptr, Bytes{native->data, bytes.length}, native)) {
      discard_copy(native->copy);
      delete native;
      return error;
    }
  }
#else
  Fail error = indexed ? adopt_index(env, call.args[0], bytes, native) : nullptr;
  if (!error) error = keep_bytes(env, call.self, call.args[0], native);
  if (error) {
    if (native->view) HOST(napi_delete_reference(env, native->view));
    if (native->reader) HOST(napi_delete_reference(env, native->reader));
    delete native;
    return error;
  }
#endif
  napi_status status = HOST(napi_wrap(env, call.self, native, finalize_package, nullptr, nullptr));
  if (status != napi_ok) {
    if (native->view) HOST(napi_delete_reference(env, native->view));
    if (native->reader) HOST(napi_delete_reference(env, native->reader));
#ifdef __wasm__
    discard_copy(native->copy);
#endif
    delete native;
    return host_fail(status, "Failed to initialize class `constructor`");
  }
  // From here the finaliser owns the native package.
  PKGDOC_NOTE_PACKAGE(true);
  PKGDOC_HOST(napi_type_tag_object(env, call.self, &kPackageTag),
              "Failed to initialize class `constructor`");
  // The pick index read from an index is reported as a pick's is.
  if (native->pick_index) {
    std::unique_ptr<package::PickIndex> index = std::move(native->pick_index);
    if (Fail error = keep_pick_index(env, *native, std::move(index))) {
      native->indexed.reset();
      return error;
    }
  }
  *result = call.self;
  return nullptr;
}

// Package[Symbol.dispose](): lets go of everything the Package holds now
// instead of when it is collected, for `using` or a loop over many
// documents: the pick index, the objects picks gave, and the bytes. Natively the caller's buffer is
// no longer held (a frozen Package keeps its hidden property, and so the
// buffer, until it is collected); under WebAssembly the copy is freed. The
// native package itself stays until the finaliser, and a member then finds
// no bytes (see document_of). A failure leaves what is not yet released, for
// another call to finish.
Fail dispose(Call& call, napi_value*) {
  static const char* const kMessage = "Failed to dispose of the Package";
  NativePackage& native = *call.package;
  PKGDOC_TRY(drop_pick_index(call.env, native, kMessage));
  PKGDOC_TRY(drop_winners(call.env, native, call.self, kMessage));
#ifdef __wasm__
  dispose_copy(native.copy);
#else
  if (!native.view) return nullptr;
  napi_value key = nullptr;
  bool deleted = false;
  PKGDOC_TRY(bytes_key(call.env, kMessage, &key));
  PKGDOC_HOST(napi_delete_property(call.env, call.self, key, &deleted), kMessage);
  PKGDOC_HOST(napi_delete_reference(call.env, native.view), kMessage);
  native.view = nullptr;
  if (native.reader) {
    PKGDOC_HOST(napi_delete_reference(call.env, native.reader), kMessage);
    native.reader = nullptr;
  }
#endif
  return nullptr;
}

}  // namespace

Fail keep_pick_index(napi_env env, NativePackage& native,
                     std::unique_ptr<package::PickIndex> index) {
  const auto bytes = static_cast<std::int64_t>(index->footprint());
  std::int64_t total = 0;
  // Less what is still reported for an index dropped with an evicted copy.
  PKGDOC_HOST(napi_adjust_external_memory(env, bytes - native.index_bytes, &total),
              "Failed to report the memory of the version index");
  native.pick_index = std::move(index);
  native.index_bytes = bytes;
  return nullptr;
}

Fail keep_pick_index(Call& call, std::unique_ptr<package::PickIndex> index) {
  return keep_pick_index(call.env, *call.package, std::move(index));
}

Fail unwrap_package(napi_env env, napi_value self, NativePackage** out) {
  static const std::string kMessage =
      "Failed to unwrap exclusive reference of `Package` type from napi value";
  bool tagged = false;
  PKGDOC_HOST(napi_check_object_type_tag(env, self, &kPackageTag, &tagged), kMessage);
  if (!tagged) return invalid_arg(kMessage);
  void* data = nullptr;
  PKGDOC_HOST(napi_unwrap(env, self, &data), kMessage);
  *out = static_cast<NativePackage*>(data);
  return nullptr;
}

namespace {

// The first member that reads the document of a Package made from the
// indexed form checks it whole, as construction checks any other.
Fail check_whole(NativePackage& native, const Byte* data) {
  const json::Lookup check = json::validate_document(data, data + native.section_length);
  if (check.failed()) return reader_fail(data, data + native.section_length, check.fault);
  native.doc_offset = static_cast<std::size_t>(check.value_begin - data);
  native.doc_length = static_cast<std::size_t>(check.value_end - check.value_begin);
  native.unchecked = false;
  return nullptr;
}

Fail bytes_of(const Call& call, package::Value* out, bool whole);

}  // namespace

Fail is_package(napi_env env, napi_value value, bool* out) {
  PKGDOC_HOST(napi_check_object_type_tag(env, value, &kPackageTag, out),
              "Failed to construct a Package from the indexed form");
  return nullptr;
}

Fail document_of(const Call& call, package::Value* out) { return bytes_of(call, out, true); }

Fail indexed_document_of(const Call& call, package::Value* out) {
  return bytes_of(call, out, !call.package->indexed);
}

namespace {

Fail bytes_of(const Call& call, package::Value* out, bool whole) {
  // Every member reads its bytes here, after its arguments (which can run
  // JavaScript that disposes of the Package), so this is the one check.
  NativePackage& native = *call.package;
#ifdef __wasm__
  // The loader copies the bytes in again before a call if they were
  // evicted, unless the caller's buffer was detached or resized meanwhile.
  if (!native.data) return invalid_arg(native.copy->gone ? kGone : kDisposed);
  if (whole && native.unchecked) PKGDOC_TRY(check_whole(native, native.data));
  out->begin = native.data + native.doc_offset;
  out->end = out->begin + native.doc_length;
  return nullptr;
#else
  if (!native.view) return invalid_arg(kDisposed);
  napi_value view = nullptr;
  PKGDOC_HOST(napi_get_reference_value(call.env, native.view, &view),
              "Failed to read the bytes of this Package");
  napi_typedarray_type type = napi_uint8_array;
  std::size_t length = 0;
  void* data = nullptr;
  // A detached, transferred or resized buffer no longer holds the validated
  // document; reading it could go out of bounds. The view itself cannot be
  // gone while the object lives, but a host that says so is answered too.
  if (!view ||
      HOST(napi_get_typedarray_info(call.env, view, &type, &length, &data, nullptr, nullptr)) !=
          napi_ok ||
      length != native.view_length || (length && data != native.data))
    return invalid_arg(kGone);
  if (whole && native.unchecked) {
    PKGDOC_TRY(load(call.env, native, view, 0, native.section_length));
    PKGDOC_TRY(check_whole(native, native.data));
  }
  out->begin = native.data + native.doc_offset;
  out->end = out->begin + native.doc_length;
  return nullptr;
#endif
}

}  // namespace

Fail settled_document_of(Call& call, package::Value* out) {
  PKGDOC_TRY(document_of(call, out));
#ifndef __wasm__
  // Copying a small view costs less than asking whether a setter could run.
  constexpr std::size_t kAlwaysCopied = 2048;
  const NativePackage& native = *call.package;
  if (native.view_length <= kAlwaysCopied || !results_are_quiet(call.env)) {
    // The whole view, so that offsets from its start stay as they are.
    call.copy.reset(new Byte[native.view_length + 1]);
    std::memcpy(call.copy.get(), native.data, native.view_length);
    out->begin = call.copy.get() + native.doc_offset;
    out->end = out->begin + native.doc_length;
  }
#endif
  return nullptr;
}

// Getters are listed with a null method, methods with a null getter.
#define GETTER(name, body) {name, &callback<0, true, body>, nullptr, Role::kMember}
#define METHOD(name, args, body) {name, nullptr, &callback<args, true, body>, Role::kMember}

const PropertyEntry kPackageTable[] = {
    {"constructor", nullptr, &callback<1, false, construct>, Role::kConstructor},
    METHOD("abbreviate", 1, package_abbreviate),
    METHOD("applyEdits", 2, package_apply_edits),
    METHOD("close", 0, dispose),
    GETTER("description", package_description),
    METHOD("diff", 1, package_diff),
    GETTER("distTags", package_dist_tags),
    METHOD("getInPosition", 1, package_get_in_position),
    METHOD("getLatestVersion", 0, package_get_latest_version),
    METHOD("getMetaInfo", 0, package_get_meta_info),
    METHOD("getVersion", 1, package_get_version),
    GETTER("isUnpublished", package_is_unpublished),
    GETTER("maintainers", package_maintainers),
    METHOD("manifest", 1, package_manifest),
    GETTER("name", package_name),
    METHOD("pickManifest", 2, package_pick_manifest),
    GETTER("readme", package_readme),
    GETTER("readmePosition", package_readme_position),
    GETTER("repository", package_repository),
    GETTER("time", package_time),
    METHOD("toIndexed", 0, package_to_indexed),
    METHOD("transform", 1, package_transform),
    GETTER("versions", package_versions),
    {"fromIndexed", nullptr, &callback<2, false, package_from_indexed>, Role::kStatic},
    {"[Symbol.dispose]", nullptr, &callback<0, true, dispose>, Role::kDispose},
};
const std::size_t kPackageTableSize = sizeof(kPackageTable) / sizeof(kPackageTable[0]);

}  // namespace pkgdoc::binding
