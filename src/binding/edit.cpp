// detectSetPropertyPosition, detectDeletePropertyPosition and the two enum
// objects that name their kinds.
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "../json/edit.h"
#include "../json/reader.h"
#include "../package/apply_edits.h"
#include "callback.h"
#include "members.h"
#include "registry.h"

namespace pkgdoc::binding {

namespace {

// Indexed by the kinds' values in json/edit.h.
const char* const kSetKinds[] = {"Add", "Update", "ParentNotFound", "ParentNotObject"};
const char* const kDeleteKinds[] = {"FoundAndOnlyOne", "FoundAtStart", "FoundAtMiddle",
                                    "NotFound"};
static_assert(std::size(kSetKinds) == static_cast<std::size_t>(json::SetKind::kParentNotObject) + 1);
static_assert(std::size(kDeleteKinds) == static_cast<std::size_t>(json::DeleteKind::kNotFound) + 1);

// Converts (bytes, key path). Converting the key path can run JavaScript that
// detaches or resizes the buffer, so the view is read again afterwards and
// only that reading is used.
Fail read_arguments(Call& call, Bytes* bytes, StringList* keys) {
  PKGDOC_TRY(get_bytes(call.env, call.args[0], bytes));
  PKGDOC_TRY(get_strings(call.env, call.args[1], keys));
  PKGDOC_TRY(get_bytes(call.env, call.args[0], bytes));
  return check_key_path(*keys);
}

Fail detect_set(Call& call, napi_value* result) {
  Bytes bytes;
  StringList keys;
  PKGDOC_TRY(read_arguments(call, &bytes, &keys));
  std::vector<std::string_view> path = keys.views();
  json::SetPosition found = json::set_position(bytes.begin(), bytes.end(), path.data(), path.size());
  if (found.failed()) return reader_fail(bytes.begin(), bytes.end(), found.fault);

  PKGDOC_TRY(make_object(call.env, result));
  PKGDOC_TRY(set_string(call.env, *result, "kind", kSetKinds[static_cast<std::size_t>(found.kind)]));
  if (found.has_previous) PKGDOC_TRY(set_string(call.env, *result, "previous", found.previous));
  PKGDOC_TRY(set_u32(call.env, *result, "start", found.span.start));
  return set_u32(call.env, *result, "end", found.span.end);
}

Fail detect_delete(Call& call, napi_value* result) {
  Bytes bytes;
  StringList keys;
  PKGDOC_TRY(read_arguments(call, &bytes, &keys));
  std::vector<std::string_view> path = keys.views();
  json::DeletePosition found =
      json::delete_position(bytes.begin(), bytes.end(), path.data(), path.size());
  if (found.failed()) return reader_fail(bytes.begin(), bytes.end(), found.fault);

  PKGDOC_TRY(make_object(call.env, result));
  PKGDOC_TRY(
      set_string(call.env, *result, "kind", kDeleteKinds[static_cast<std::size_t>(found.kind)]));
  PKGDOC_TRY(set_u32(call.env, *result, "start", found.span.start));
  return set_u32(call.env, *result, "end", found.span.end);
}

}  // namespace

namespace {

// "at line L column C" of a byte of a value, counted as the value's bytes.
std::string line_and_column(const Byte* begin, const Byte* at) {
  std::size_t line = 1;
  const Byte* line_start = begin;
  for (const Byte* p = begin; p < at; ++p)
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  return "line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
}

// The error of a list that stops, as the edit in question gives it alone.
Fail stop_fail(const package::EditStop& stop) {
  using Why = package::EditStop::Why;
  switch (stop.why) {
    case Why::kValue: {
      const std::string reason =
          stop.bad_escape
              ? "\\u must be followed by four hexadecimal digits at " +
                    line_and_column(stop.value_begin, stop.bad_escape)
              : json::render(stop.value_begin, stop.value_end, stop.fault);
      Fail error = invalid_arg("valueText is not one JSON value: " + reason);
      error->cause = invalid_arg(reason).take();
      return error;
    }
    case Why::kPosition:
      return reader_fail(stop.text_begin, stop.text_end, stop.fault);
    case Why::kTooLarge:
      return invalid_arg("The edited text would be " + std::to_string(stop.size) +
                         " bytes, 4 GiB or more");
    case Why::kMemory:
      return fail(Status::kGenericFailure, "Out of memory");
    default:
      return invalid_arg("Failed to read the edits");
  }
}

// The error named by the edit's index, as applyEdits gives it.
Fail indexed(Fail error, std::uint32_t index) {
  Fail outer = fail(error->status, "edit " + std::to_string(index) + ": " + error->reason);
  outer->index = index;
  outer->cause = error.take();
  return outer;
}

}  // namespace

// The method behind applyEdits, setProperty and deleteProperty
// (lib/edit.js), given the packed edits after a flags word (1: errors name
// the edit's index; 2: the result in the indexed form). It gives the edited
// text in a new Buffer; with a view
// as well, that view's text, not validated, edited instead of the
// Package's; where an edit the caller explains stops the list, a Number:
// the edit's index times four, plus 1 for a set whose parent is missing, 2
// for one whose parent is not an object. With nothing, nothing (it checks
// `this` and the bytes).
Fail package_apply_edits(Call& call, napi_value* result) {
  package::Value doc;
  PKGDOC_TRY(document_of(call, &doc));
  const NativePackage& native = *call.package;
  napi_valuetype type = napi_undefined;
  PKGDOC_HOST(napi_typeof(call.env, call.args[0], &type), "Failed to read the edits");
  if (type == napi_undefined) return nullptr;
  Bytes list;
  PKGDOC_TRY(get_bytes(call.env, call.args[0], &list));
  if (list.length < 4) return invalid_arg("Failed to read the edits");
  const bool name_index = (list.data[0] & 1) != 0;
  bool as_indexed = (list.data[0] & 2) != 0;
  const package::EditList edits{list.begin() + 4, list.end()};
  const Byte* begin = native.data;
  // The document alone, without an index after it.
  const Byte* end = begin + native.section_length;
  const Byte* root = doc.begin;
  const Byte* root_end = doc.end;
  package::Edited edited;
  package::EditStop stop;
  PKGDOC_HOST(napi_typeof(call.env, call.args[1], &type), "Failed to read the edits");
  if (type != napi_undefined) {
    Bytes text;
    Fail refused = get_bytes(call.env, call.args[1], &text);
    if (refused) {
      // Values are checked, and the list read, before the text is looked at.
      stop = package::apply_edits(nullptr, nullptr, nullptr, nullptr, edits, edited, true);
      if (!stop.stopped()) return name_index ? indexed(std::move(refused), 0) : std::move(refused);
    } else {
      begin = text.begin();
      end = text.end();
      root = root_end = nullptr;
      as_indexed = false;  // a text not validated has no index
    }
  }
  if (!stop.stopped()) stop = package::apply_edits(begin, end, root, root_end, edits, edited);
  using Why = package::EditStop::Why;
  if (stop.why == Why::kCaller || stop.why == Why::kParent) {
    std::uint32_t code = stop.index * 4;
    if (stop.why == Why::kParent) code += stop.parent == json::SetKind::kParentNotFound ? 1 : 2;
    return make_u32(call.env, code, result);
  }
  if (stop.stopped()) return name_index ? indexed(stop_fail(stop), stop.index) : stop_fail(stop);
  if (as_indexed) {
    // The index is written from the edited text, so that is made whole
    // first; it is valid JSON, as the text and every value were.
    const std::size_t size = edited.pieces.size();
    const std::unique_ptr<Byte[]> text(new (std::nothrow) Byte[size ? size : 1]);
    if (!text) return fail(Status::kGenericFailure, "Out of memory");
    edited.pieces.copy_to(text.get());
    const Byte* text_end = text.get() + size;
    const package::Value edited_doc{json::skip_ws(text.get(), text_end),
                                       json::trim_ws_end(text.get(), text_end)};
    return indexed_buffer(call.env, text.get(), size, edited_doc, result);
  }
  return make_buffer(
      call.env, edited.pieces.size(), [&](Byte* out) { edited.pieces.copy_to(out); }, result);
}

Fail create_set_property_kind(napi_env env, napi_value* out) {
  return create_enum(env, "SetPropertyKind", kSetKinds, std::size(kSetKinds), out);
}

Fail create_delete_property_kind(napi_env env, napi_value* out) {
  return create_enum(env, "DeletePropertyKind", kDeleteKinds, std::size(kDeleteKinds), out);
}

Fail create_detect_set_property_position(napi_env env, napi_value* out) {
  return create_function(env, "detectSetPropertyPosition", "detect_set_property_position",
                         &callback<2, false, detect_set>, out);
}

Fail create_detect_delete_property_position(napi_env env, napi_value* out) {
  return create_function(env, "detectDeletePropertyPosition", "detect_delete_property_position",
                         &callback<2, false, detect_delete>, out);
}

}  // namespace pkgdoc::binding
