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
// thread that asked is the one that constructs.
thread_local bool constructing_indexed = false;

const char* const kMoved = "The indexed document was changed: a value is not where its index says";

}  // namespace

bool take_indexed_construction() {
  const bool indexed = constructing_indexed;
  constructing_indexed = false;
  return indexed;
}

Fail adopt_index(const Bytes& bytes, NativePackage* native) {
  package::Footer footer;
  const std::size_t size = package::kFooterSize;
  if (const char* why = package::read_footer(bytes.length >= size ? bytes.end() - size : bytes.data,
                                             bytes.length, &footer))
    return invalid_arg(why);
  package::IndexView view;
  if (const char* why = package::read_index(bytes.data + footer.section_size, footer, &view))
    return invalid_arg(why);
  const Byte* section = bytes.data;
  // Where the index cannot vouch for the top level, the document is checked whole now.
  const bool whole = footer.flags & package::kUnlistedMembers;
  if (whole) {
    const json::DocumentCheck check = json::validate_document(section, section + footer.section_size);
    if (!check.ok) return reader_fail(section, section + footer.section_size, check.fault);
    if (check.doc_begin != section + view.doc_begin || check.doc_end != section + view.doc_end)
      return invalid_arg(kMoved);
  } else if (!package::members_hold(view, section)) {
    return invalid_arg(kMoved);
  }
  std::unique_ptr<package::PickIndex> pick(new package::PickIndex);
  if (const char* why = package::pick_index_of(view, section, pick.get())) return invalid_arg(why);
  // Picks read these whole; the versions are checked one by one as read.
  const package::Packument& doc = pick->doc;
  for (const package::Value& v : {doc.name, doc.dist_tags, doc.time, doc.staged, doc.policy}) {
    if (!v.present()) continue;
    const json::DocumentCheck check = json::validate_document(v.begin, v.end);
    if (!check.ok) return reader_fail(section, section + footer.section_size, check.fault);
  }
  if (doc.versions.present() && (*doc.versions.begin != '{' || doc.versions.end[-1] != '}'))
    return invalid_arg(kMoved);
  std::unique_ptr<package::IndexedVersions> versions(new package::IndexedVersions);
  versions->build(view, *pick);
  native->section_length = footer.section_size;
  native->doc_offset = view.doc_begin;
  native->doc_length = view.doc_end - view.doc_begin;
  native->unchecked = !whole;
  native->pick_index.reset(pick.release());
  native->indexed.reset(versions.release());
  return nullptr;
}

Fail check_indexed_value(const Call& call, package::Value value) {
  const NativePackage& native = *call.package;
  if (!native.indexed || !value.present()) return nullptr;
  const Byte* section = native.data;
  const package::Value versions = native.pick_index->doc.versions;
  // Staged and restricted manifests lie in members checked at construction.
  if (value.begin >= versions.begin && value.begin < versions.end) {
    const package::IndexRecord* record =
        native.indexed->find(static_cast<std::uint32_t>(value.begin - section));
    if (!record || section + record->value_end != value.end ||
        !package::record_holds(*record, section))
      return invalid_arg(kMoved);
  }
  const json::DocumentCheck check = json::validate_document(value.begin, value.end);
  if (!check.ok) return reader_fail(section, section + native.section_length, check.fault);
  return nullptr;
}

Fail package_to_indexed(Call& call, napi_value* result) {
  package::Document doc;
  PKGDOC_TRY(document_of(call, &doc));
  const NativePackage& native = *call.package;
  const Byte* section = doc.begin - native.doc_offset;
  const std::size_t size = native.section_length;
  std::string tail;
  if (!package::write_index(section, size, doc, tail))
    return invalid_arg("The indexed form of this document would be 4 GiB or more");
  return make_buffer(
      call.env, size + tail.size(),
      [&](Byte* to) {
        if (size) std::memcpy(to, section, size);
        std::memcpy(to + size, tail.data(), tail.size());
      },
      result);
}

Fail package_from_indexed(Call& call, napi_value* result) {
  static const char* const kMessage = "Failed to construct a Package from the indexed form";
  napi_value constructor = nullptr;
  PKGDOC_TRY(package_class(call.env, kMessage, &constructor));
  constructing_indexed = true;
  const napi_status status =
      HOST(napi_new_instance(call.env, constructor, 1, call.args, result));
  constructing_indexed = false;
  if (status != napi_ok) return host_fail(status, kMessage);
  return nullptr;
}

}  // namespace pkgdoc::binding
