// A list of edits applied in order: the one pass over the validated object
// where the text has one, and otherwise, or from an edit the pass cannot
// apply, one edit at a time at the place the set and delete positions give,
// which also say why an edit fails.
#include <cstring>
#include <new>
#include <utility>

#include "apply_edits.h"
#include "edit_list.h"

namespace pkgdoc::package {

namespace {

using editing::Edit;

// The JSON value of a text that may not validate as a whole, found or
// failed: a fault after the value (a stray byte at the end) leaves it to
// the one pass, as no lookup reads past the value.
json::Lookup root_of(const Byte* begin, const Byte* end) {
  const json::Lookup whole = json::validate_document(begin, end);
  if (whole.found()) return whole;
  json::Fault fault;
  const Byte* value = json::skip_ws(begin, end);
  const Byte* value_end = value == end ? nullptr : json::skip_value(value, end, fault);
  if (!value_end) return {json::failed(fault)};
  return json::validate_document(begin, value_end);
}

// One edit over a text that need not validate, as setProperty or
// deleteProperty makes it. An added member goes through the one pass over
// its parent object, which the set position read whole.
EditStop edit_alone(const Byte* begin, const Byte* end, const Edit& edit, Edited& out) {
  EditStop stop;
  if (edit.refused) {
    stop.why = EditStop::Why::kCaller;
    return stop;
  }
  const auto position_failed = [&](const json::Fault& fault) {
    stop.why = EditStop::Why::kPosition;
    stop.fault = fault;
    return std::move(stop);
  };
  const Byte* at = begin;
  const Byte* to = begin;
  if (edit.remove) {
    const json::DeletePosition found =
        json::delete_position(begin, end, edit.keys.data(), edit.keys.size());
    if (found.failed()) return position_failed(found.fault);
    if (found.kind != json::DeleteKind::kNotFound) {
      at = begin + found.span.start;
      to = begin + found.span.end;
    }
  } else {
    const json::SetPosition found =
        json::set_position(begin, end, edit.keys.data(), edit.keys.size());
    if (found.failed()) return position_failed(found.fault);
    if (found.kind == json::SetKind::kParentNotFound || found.kind == json::SetKind::kParentNotObject) {
      stop.why = EditStop::Why::kParent;
      stop.parent = found.kind;
      return stop;
    }
    if (found.kind == json::SetKind::kAdd) {
      Edit last;
      last.keys.push_back(edit.keys.back());
      last.quoted = edit.quoted;
      last.value = edit.value;
      if (editing::edit_in_one_pass(begin, end, begin + found.parent.start, begin + found.parent.end,
                                    &last, 1, out) < 0)
        return stop;
      stop.why = EditStop::Why::kList;  // the parent read, so this cannot be
      return stop;
    }
    at = begin + found.span.start;
    to = begin + found.span.end;
  }
  out.pieces.add(begin, at);
  if (!edit.remove) out.pieces.add(edit.value.begin, edit.value.end);
  out.pieces.add(to, end);
  return stop;
}

EditStop too_large(const Edited& edited, std::size_t index) {
  EditStop stop;
  if (std::uint64_t{edited.pieces.size()} >= std::uint64_t{1} << 32) {
    stop.why = EditStop::Why::kTooLarge;
    stop.index = static_cast<std::uint32_t>(index);
    stop.size = edited.pieces.size();
  }
  return stop;
}

EditStop out_of_memory() {
  EditStop stop;
  stop.why = EditStop::Why::kMemory;
  return stop;
}

thread_local std::size_t made = 0;

// The edited text in one buffer of its own.
std::unique_ptr<Byte[]> held(const Edited& edited) {
  ++made;
  // The allocation function itself: a new-expression would check the
  // length with a call newer runtimes have.
  std::unique_ptr<Byte[]> text(
      static_cast<Byte*>(::operator new[](edited.pieces.size() + 1, std::nothrow)));
  if (text) edited.pieces.copy_to(text.get());
  return text;
}

}  // namespace

std::size_t editing::texts_made() { return made; }

EditStop apply_edits(const Byte* begin, const Byte* end, const Byte* root, const Byte* root_end,
                     EditList list, Edited& out, bool check_only) {
  std::vector<Edit> edits;
  EditStop stop = editing::read_list(list, edits);
  if (stop.stopped() || check_only) return stop;
  if (edits.empty()) {
    out.pieces.add(begin, end);
    return stop;
  }
  // One edit alone reads no more of the text than its lookup does; a list
  // is worth reading the text for whole, to edit it in one pass.
  const auto read_root = [&] {
    const json::Lookup whole = root_of(begin, end);
    root = whole.value_begin;
    root_end = whole.value_end;
    return whole.found();
  };
  bool one_pass = root != nullptr;
  if (!one_pass && edits.size() > 1) one_pass = read_root();
  // Otherwise a list is still edited in one pass as far as the text reads.
  bool checked = !one_pass && edits.size() > 1;
  // The text the edits from `from` on apply to, and what holds it once it
  // is not the caller's.
  std::size_t from = 0;
  std::unique_ptr<Byte[]> text;
  for (;;) {
    const std::size_t left = edits.size() - from;
    std::size_t failing = from;
    if (checked) {
      // The value up to the first byte that is not UTF-8, which no edit
      // may read past either.
      root = json::skip_ws(begin, end);
      root_end = json::find_invalid_utf8(begin, end);
      if (!root_end) root_end = end;
    }
    if ((one_pass || checked) && root < root_end) {
      Edited pass;
      const std::int64_t at = editing::edit_in_one_pass(begin, end, root, root_end,
                                                        edits.data() + from, left, pass, checked);
      if (at < 0) {
        stop = too_large(pass, edits.size() - 1);
        if (stop.stopped()) return stop;
        out = std::move(pass);
        if (text) out.storage.push_back(std::move(text));
        return stop;
      }
      // The text as the edits before the failing one leave it. Checked, a
      // walk for fewer edits reads less and may stop at an earlier one.
      Edited before;
      std::size_t count = static_cast<std::size_t>(at);
      for (std::int64_t again = 0; count > 0; count = static_cast<std::size_t>(again)) {
        before = Edited{};
        again = editing::edit_in_one_pass(begin, end, root, root_end, edits.data() + from, count,
                                          before, checked);
        if (again < 0) break;
      }
      failing = from + count;
      if (count > 0) {
        stop = too_large(before, failing - 1);
        if (stop.stopped()) return stop;
        std::unique_ptr<Byte[]> next = held(before);
        if (!next) return out_of_memory();
        end = next.get() + before.pieces.size();
        begin = next.get();
        text = std::move(next);
      }
    }
    Edited alone;
    stop = edit_alone(begin, end, edits[failing], alone);
    if (stop.stopped()) {
      stop.index = static_cast<std::uint32_t>(failing);
      stop.text_begin = begin;
      stop.text_end = end;
      stop.text = std::move(text);
      return stop;
    }
    stop = too_large(alone, failing);
    if (stop.stopped()) return stop;
    from = failing + 1;
    if (from == edits.size()) {
      out = std::move(alone);
      if (text) out.storage.push_back(std::move(text));
      return stop;
    }
    std::unique_ptr<Byte[]> next = held(alone);
    if (!next) return out_of_memory();
    end = next.get() + alone.pieces.size();
    begin = next.get();
    text = std::move(next);
    if (one_pass) one_pass = read_root();
  }
}

}  // namespace pkgdoc::package
