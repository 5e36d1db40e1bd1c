// The indexed form in the binding: pkg.toIndexed(), Package.fromIndexed(),
// the index a Package keeps, and the check of each value read through it.
#include <cstring>

#include "../package/indexed.h"
#include "../package/pick.h"
#include "members.h"
#include "registry.h"

namespace pkgdoc::binding {

namespace {

// Set by fromIndexed() around the construction it asks for; the JavaScript
// thread that asked is the one that constructs. `reader` is its second
// argument, when that is a function.
thread_local bool constructing_indexed = false;
thread_local napi_value constructing_reader = nullptr;

[[maybe_unused]] constexpr std::size_t kBlock = 4096;  // what a read of an opened file reads at least

#ifndef __wasm__
// Calls the reader for [begin, end) of the document.
Fail read_span(napi_env env, const NativePackage& native, std::size_t begin, std::size_t end) {
  static const char* const kMessage = "Failed to read the file of this Package";
  napi_value reader = nullptr, self = nullptr, args[2] = {nullptr, nullptr}, ignored = nullptr;
  PKGDOC_HOST(napi_get_reference_value(env, native.reader, &reader), kMessage);
  PKGDOC_HOST(napi_get_undefined(env, &self), kMessage);
  PKGDOC_HOST(napi_create_uint32(env, static_cast<std::uint32_t>(begin), &args[0]), kMessage);
  PKGDOC_HOST(napi_create_uint32(env, static_cast<std::uint32_t>(end), &args[1]), kMessage);
  PKGDOC_HOST(napi_call_function(env, self, reader, 2, args, &ignored), kMessage);
  return nullptr;
}
#endif

const char* const kMoved = "The indexed document was changed: a value is not where its index says";
const char* const kRepeated = "The indexed document is damaged: its index repeats a key";

}  // namespace

Fail load(napi_env env, NativePackage& native, napi_value view, std::size_t begin,
          std::size_t end) {
#ifdef __wasm__
  (void)env, (void)native, (void)view, (void)begin, (void)end;
  return nullptr;
#else
  if (native.loaded.empty() || begin >= end) return nullptr;
  const std::size_t last = (end - 1) / kBlock;
  for (std::size_t i = begin / kBlock; i <= last;) {
    if (native.loaded[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j <= last && !native.loaded[j]) ++j;
    if (!native.reader) return invalid_arg(kDisposed);
    // In 64 bits: the last block can end past 4 GiB where size_t has 32.
    const std::uint64_t stop = std::min<std::uint64_t>(std::uint64_t{j} * kBlock, native.section_length);
    PKGDOC_TRY(read_span(env, native, i * kBlock, static_cast<std::size_t>(stop)));
    // The reader is JavaScript: the Package must still hold its bytes, and
    // they must still be where they were.
    if (!native.reader) return invalid_arg(kDisposed);
    napi_typedarray_type type = napi_uint8_array;
    std::size_t length = 0;
    void* data = nullptr;
    if (HOST(napi_get_typedarray_info(env, view, &type, &length, &data, nullptr, nullptr)) != napi_ok ||
        length != native.view_length || data != native.data)
      return invalid_arg(kGone);
    for (; i < j; ++i) native.loaded[i] = 1;
  }
  if (begin == 0 && end == native.section_length) native.loaded.clear();  // all read
  return nullptr;
#endif
}

Fail load(const Call& call, std::size_t begin, std::size_t end) {
  NativePackage& native = *call.package;
  if (native.loaded.empty()) return nullptr;
  if (!native.view) return invalid_arg(kDisposed);
  napi_value view = nullptr;
  PKGDOC_HOST(napi_get_reference_value(call.env, native.view, &view),
              "Failed to read the bytes of this Package");
  return load(call.env, native, view, begin, end);
}

bool take_indexed_construction() {
  const bool indexed = constructing_indexed;
  constructing_indexed = false;
  return indexed;
}

Fail adopt_index(napi_env env, napi_value view, const Bytes& bytes, NativePackage* native) {
  napi_value reader = constructing_reader;
  constructing_reader = nullptr;
  package::Footer footer;
  const std::size_t size = package::kFooterSize;
  if (const char* why = package::read_footer(bytes.length >= size ? bytes.end() - size : bytes.data,
                                             bytes.length, &footer))
    return invalid_arg(why);
  std::unique_ptr<package::IndexView> kept(new package::IndexView);
  package::IndexView& view_of = *kept;
  if (const char* why = package::read_index(bytes.data + footer.section_size, footer, &view_of))
    return invalid_arg(why);
  const Byte* section = bytes.data;
  const bool whole = footer.flags & package::kUnlistedMembers;
#ifndef __wasm__
  // Opened from a file: only the index is read so far. Read the document
  // but for the inside of its versions, which picks read one by one.
  if (reader) {
    PKGDOC_HOST(napi_create_reference(env, reader, 1, &native->reader),
                "Failed to initialize class `constructor`");
    for (std::size_t i = 0; i * kBlock < footer.section_size; ++i) native->loaded.push_back(0);
    view_of.loaded = &native->loaded;
    view_of.block = kBlock;
    // The document but for the inside of its versions and of a time with
    // entries, which picks read one by one.
    const package::IndexRecord* parts[2] = {nullptr, nullptr};
    for (const package::IndexRecord& r : view_of.members) {
      if (view_of.key(r) == "versions") parts[0] = &r;
      if (view_of.key(r) == "time" && view_of.time_count) parts[1] = &r;
    }
    if (whole) parts[0] = parts[1] = nullptr;
    if (parts[0] && parts[1] && parts[1]->value_begin < parts[0]->value_begin) std::swap(parts[0], parts[1]);
    std::size_t at = 0;
    for (const package::IndexRecord* r : parts) {
      if (!r) continue;
      PKGDOC_TRY(load(env, *native, view, at, r->value_begin + 1));
      at = r->value_end - 1;
    }
    PKGDOC_TRY(load(env, *native, view, at, footer.section_size));
    // Versions that are no object are read whole: they have no manifests.
    for (const package::IndexRecord* r : parts) {
      if (r && bytes.data[r->value_begin] != '{') PKGDOC_TRY(load(env, *native, view, r->value_begin, r->value_end));
    }
  }
#else
  (void)env, (void)view, (void)reader;
#endif
  // Where the index cannot vouch for the top level, the document is checked whole now.
  if (whole) {
    const json::Lookup check = json::validate_document(section, section + footer.section_size);
    if (check.failed()) return reader_fail(section, section + footer.section_size, check.fault);
    if (check.value_begin != section + view_of.doc_begin ||
        check.value_end != section + view_of.doc_end)
      return invalid_arg(kMoved);
  } else if (!package::members_hold(view_of, section)) {
    return invalid_arg(kMoved);
  }
  std::unique_ptr<package::PickIndex> pick(new package::PickIndex);
  if (const char* why = package::pick_index_of(view_of, section, pick.get())) return invalid_arg(why);
  // Picks read these whole; the versions, and time entries, are checked one
  // by one as read, unless they are no object, and then there are none.
  const package::Packument& doc = pick->doc;
  const bool versions_object = doc.versions.is_object();
  const bool time_entries = doc.time.is_object() && view_of.time_count;
  for (const package::Value& v : {doc.name, doc.dist_tags, time_entries ? package::Value{} : doc.time,
                                  doc.staged, doc.policy, versions_object ? package::Value{} : doc.versions}) {
    if (!v.present()) continue;
    const json::Lookup check = json::validate_document(v.begin, v.end);
    if (check.failed()) return reader_fail(section, section + footer.section_size, check.fault);
  }
  if ((versions_object && doc.versions.end[-1] != '}') || (time_entries && doc.time.end[-1] != '}') ||
      !package::listable(doc.versions) || !package::listable(doc.time))
    return invalid_arg(kMoved);
  native->section_length = footer.section_size;
  native->doc_offset = view_of.doc_begin;
  native->doc_length = view_of.doc_end - view_of.doc_begin;
  native->unchecked = !whole;
  native->pick_index.reset(pick.release());
  native->indexed.reset(kept.release());
  return nullptr;
}

Fail check_indexed_value(const Call& call, package::Value* answer) {
  NativePackage& native = *call.package;
  if (!native.indexed || !answer->present()) return nullptr;
  const Byte* section = native.data;
  // A manifest not read yet is read now.
  const std::size_t unread = native.indexed->stand_in_of(*answer);
  if (unread != package::IndexView::npos) {
    const package::IndexRecord r = native.indexed->version(unread);
    PKGDOC_TRY(load(call, r.value_begin, r.value_end));
    *answer = native.indexed->value(r);
  }
  const package::Value value = *answer;
  const package::Value versions = native.pick_index->doc.versions;
  // Staged and restricted manifests lie in members checked at construction.
  if (value.begin >= versions.begin && value.begin < versions.end) {
    const package::IndexView& view = *native.indexed;
    const std::size_t i = view.version_at(static_cast<std::uint32_t>(value.begin - section));
    if (i == package::IndexView::npos) return invalid_arg(kMoved);
    const package::IndexRecord record = view.version(i);
    if (section + record.value_end != value.end) return invalid_arg(kMoved);
    // The answer's key is listed once.
    const std::size_t at = view.find_version(view.key(record));
    if (view.repeated() || at != i) return invalid_arg(kRepeated);
    PKGDOC_TRY(load(call, record.key_begin, record.value_end));
    if (!package::record_holds(view, record)) return invalid_arg(kMoved);
  }
  const json::Lookup check = json::validate_document(value.begin, value.end);
  if (check.failed()) return reader_fail(section, section + native.section_length, check.fault);
  return nullptr;
}

Fail pick_indexed(const Call& call, const package::PickIndex& index,
                  const package::PickOptions& options, package::TimeAnswers& times,
                  package::PickResult* out) {
  NativePackage& native = *call.package;
  // The manifests not read yet read as empty objects, present, not
  // deprecated and fitting every engine: a pick can only think them better
  // than they are. An answer it gives with its own manifest read in is
  // therefore the answer; otherwise read that one in and pick again. A few
  // rounds, then the whole document; avoidStrict reads the answer's version
  // for a second pick, so it reads the whole document first.
  constexpr int kRounds = 4;
  if (options.avoid_strict) PKGDOC_TRY(load(call, 0, native.section_length));
  for (int round = 0;; ++round) {
    const package::IndexView* view = native.indexed.get();
    if (view) view->unread_times.clear();
    *out = package::pick_manifest(index, options, times);
    if (!view) return nullptr;
    if (view->repeated()) return invalid_arg(kRepeated);
    if (view->bad_time.end) {
      const Byte* entry = view->section + view->bad_time.start;
      const json::Lookup check = json::validate_document(entry, view->section + view->bad_time.end);
      if (check.failed()) return reader_fail(view->section, view->section + native.section_length, check.fault);
      return invalid_arg(kMoved);
    }
    // An answer that waits on the host's dates is no answer yet.
    if (!times.complete()) return nullptr;
    const std::size_t unread = view->stand_in_of(out->manifest);
    const std::size_t answer =
        unread != package::IndexView::npos ? unread
        : out->manifest.present()
            ? view->version_at(static_cast<std::uint32_t>(out->manifest.begin - view->section))
            : package::IndexView::npos;
    // Entries not read yet passed every date. The answer stands where its
    // own entry was read: an entry can only keep a version out, so the
    // best of more versions that is among the fewer is their best. Any
    // other answer reads every entry first.
    std::pair<std::size_t, std::size_t> span{0, 0};
    if (!view->unread_times.empty()) {
      const json::Span own =
          answer != package::IndexView::npos ? view->version_time(answer) : json::Span{};
      bool own_unread = false;
      for (const json::Span& t : view->unread_times) own_unread = own_unread || (own.end && t.start == own.start);
      const package::Value time = index.doc.time;
      if (answer == package::IndexView::npos)
        span = {static_cast<std::size_t>(time.begin - view->section),
                static_cast<std::size_t>(time.end - view->section)};
      else if (own_unread) span = {own.start, own.end};
    } else if (unread != package::IndexView::npos) {
      // Read with the manifest, the next pick reads its entry.
      const json::Span own = view->version_time(unread);
      if (own.end) span = {own.start, own.end};
    }
    if (unread == package::IndexView::npos && span.second == 0) return nullptr;
    if (round >= kRounds) {
      PKGDOC_TRY(load(call, 0, native.section_length));
      continue;
    }
    if (span.second) PKGDOC_TRY(load(call, span.first, span.second));
    if (unread != package::IndexView::npos) {
      const package::IndexRecord r = view->version(unread);
      PKGDOC_TRY(load(call, r.value_begin, r.value_end));
    }
  }
}

Fail check_listed_once(const Call& call) {
  const NativePackage& native = *call.package;
  if (native.indexed && !native.indexed->unique()) return invalid_arg(kRepeated);
  return nullptr;
}

Fail indexed_buffer(napi_env env, const Byte* section, std::size_t size, const package::Value& doc,
                    napi_value* result) {
  std::string tail;
  if (const char* why = package::write_index(section, size, doc, tail)) return invalid_arg(why);
  return make_buffer(
      env, size + tail.size(),
      [&](Byte* to) {
        if (size) std::memcpy(to, section, size);
        std::memcpy(to + size, tail.data(), tail.size());
      },
      result);
}

Fail package_to_indexed(Call& call, napi_value* result) {
  package::Value doc;
  PKGDOC_TRY(document_of(call, &doc));
  const NativePackage& native = *call.package;
  return indexed_buffer(call.env, doc.begin - native.doc_offset, native.section_length, doc, result);
}

Fail package_from_indexed(Call& call, napi_value* result) {
  static const char* const kMessage = "Failed to construct a Package from the indexed form";
  napi_value constructor = nullptr;
  PKGDOC_TRY(package_class(call.env, kMessage, &constructor));
  napi_valuetype type = napi_undefined;
  PKGDOC_HOST(napi_typeof(call.env, call.args[1], &type), kMessage);
  constructing_indexed = true;
  constructing_reader = type == napi_function ? call.args[1] : nullptr;
  const napi_status status =
      HOST(napi_new_instance(call.env, constructor, 1, call.args, result));
  constructing_indexed = false;
  constructing_reader = nullptr;
  if (status != napi_ok) return host_fail(status, kMessage);
  // A construction that failed with an exception pending threw nothing and
  // left its object unmade: so is the answer here.
  bool made = false;
  PKGDOC_TRY(is_package(call.env, *result, &made));
  if (!made) *result = nullptr;
  return nullptr;
}

}  // namespace pkgdoc::binding
