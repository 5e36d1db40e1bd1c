// Bench only: builds a value from a tape of host calls, with no document
// read at all, to show what the Node-API calls alone cost.
//
//   prepare(jsonText) -> handle   parses the text once into a tape
//   replay(handle) -> value       makes the value again from the tape
//   read(bytes, member)           the module's own reading for `member`
//                                 ('versions', 'getMetaInfo', 'diff'), alone,
//                                 with no value made
//
// The calls are the ones the module makes: objects by napi_create_object and
// napi_set_property (napi_define_properties only for `__proto__`), arrays by
// napi_create_array_with_length and napi_set_element, ASCII keys by
// node_api_create_property_key_latin1 where the host has it, strings as
// Latin-1 when ASCII and UTF-8 otherwise, whole numbers by napi_create_uint32.
// Each distinct text is made once per replay, and a text that is ever a key
// is made as a key and reused where it is a value, so the tape is the fewest
// calls any module making its values through these calls can get by with.
// The input is the benchmark's own JSON.stringify output: trusted, so the
// parser checks nothing. Strings are decoded by the module's own reader; one
// that does not decode (a lone surrogate, which JSON.stringify leaves
// escaped) is kept raw, and the benchmark's equality check would say so.
#include <node_api.h>

#include "json/reader.h"
#include "package/diff.h"
#include "package/document_records.h"
#include "package/record_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" napi_status node_api_create_property_key_latin1(napi_env env, const char* text,
                                                           size_t length, napi_value* result)
    __attribute__((weak));

namespace {

enum Kind : std::uint32_t { kObject, kArray, kKey, kString, kU32, kDouble, kTrue, kFalse, kNull };

struct Op {
  Kind kind;
  std::uint32_t arg;  // member count, length, text number, the number, or its slot
};

struct Text {
  std::string bytes;
  bool ascii = true;
  bool key = false;
  bool proto = false;
};

struct Tape {
  std::vector<Op> ops;
  std::vector<Text> texts;
  std::vector<double> doubles;
  std::vector<napi_value> made;  // per replay, reset each time
};

class Parser {
 public:
  Parser(const std::string& in, Tape* tape)
      : p_(in.data()), end_(in.data() + in.size()), tape_(tape) {}

  void value() {
    space();
    switch (*p_) {
      case '{': return container(kObject, '}');
      case '[': return container(kArray, ']');
      case '"': return emit(kString, text(false));
      case 't': p_ += 4; return emit(kTrue, 0);
      case 'f': p_ += 5; return emit(kFalse, 0);
      case 'n': p_ += 4; return emit(kNull, 0);
      default: return number();
    }
  }

 private:
  void space() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t') ++p_;
  }
  void emit(Kind kind, std::uint32_t arg) { tape_->ops.push_back({kind, arg}); }

  // The count is patched in once the members or elements are seen.
  void container(Kind kind, char close) {
    ++p_;
    const std::size_t at = tape_->ops.size();
    emit(kind, 0);
    std::uint32_t count = 0;
    for (space(); *p_ != close; space()) {
      if (*p_ == ',') ++p_, space();
      if (kind == kObject) {
        emit(kKey, text(true));
        space();
        ++p_;  // ':'
      }
      value();
      ++count;
    }
    ++p_;
    tape_->ops[at].arg = count;
  }
  void number() {
    char* end = nullptr;
    const double d = std::strtod(p_, &end);
    p_ = end;
    if (d >= 0 && d < 4294967296.0 && d == std::floor(d) && !(d == 0 && std::signbit(d)))
      return emit(kU32, static_cast<std::uint32_t>(d));
    tape_->doubles.push_back(d);
    emit(kDouble, static_cast<std::uint32_t>(tape_->doubles.size() - 1));
  }

  // Returns the text's number, the same for every use of the same text.
  std::uint32_t text(bool as_key) {
    const auto* begin = reinterpret_cast<const pkgdoc::json::Byte*>(p_);
    pkgdoc::json::Fault fault;
    bool escaped = false;
    const auto* end =
        pkgdoc::json::skip_string(begin, reinterpret_cast<const pkgdoc::json::Byte*>(end_), fault,
                                  escaped);
    std::string scratch;
    std::string_view decoded;
    if (!pkgdoc::json::string_text(begin, end, scratch, decoded))
      decoded = std::string_view(p_ + 1, reinterpret_cast<const char*>(end) - p_ - 2);
    p_ = reinterpret_cast<const char*>(end);
    std::string s(decoded);
    auto found = ids_.find(s);
    std::uint32_t id;
    if (found == ids_.end()) {
      id = static_cast<std::uint32_t>(tape_->texts.size());
      Text t;
      for (unsigned char c : s) t.ascii &= c < 0x80;
      t.proto = s == "__proto__";
      t.bytes = s;
      tape_->texts.push_back(std::move(t));
      ids_.emplace(std::move(s), id);
    } else {
      id = found->second;
    }
    tape_->texts[id].key |= as_key;
    return id;
  }

  const char* p_;
  const char* end_;
  Tape* tape_;
  std::unordered_map<std::string, std::uint32_t> ids_;
};

#define CHECK(call)                                                    \
  do {                                                                 \
    if ((call) != napi_ok) {                                           \
      napi_throw_error(env, nullptr, "host call failed: " #call);      \
      return nullptr;                                                  \
    }                                                                  \
  } while (0)

napi_value Prepare(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg;
  CHECK(napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr));
  size_t size = 0;
  CHECK(napi_get_value_string_utf8(env, arg, nullptr, 0, &size));
  std::string json(size + 1, '\0');
  CHECK(napi_get_value_string_utf8(env, arg, json.data(), size + 1, &size));
  json.resize(size);
  auto* tape = new Tape;
  Parser(json, tape).value();
  tape->made.resize(tape->texts.size());
  napi_value handle;
  CHECK(napi_create_external(
      env, tape, [](napi_env, void* data, void*) { delete static_cast<Tape*>(data); }, nullptr,
      &handle));
  return handle;
}

// An object or array being filled, and where it goes once it is full.
struct Frame {
  napi_value value;
  bool is_object;
  std::uint32_t left;
  std::uint32_t index;     // next element, for arrays
  napi_value key;          // this container's key in its parent object
  std::uint32_t key_text;  // and its text, for `__proto__`
};

napi_value Replay(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg;
  CHECK(napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr));
  void* data = nullptr;
  CHECK(napi_get_value_external(env, arg, &data));
  Tape& tape = *static_cast<Tape*>(data);
  std::fill(tape.made.begin(), tape.made.end(), nullptr);
  const bool latin1_keys = node_api_create_property_key_latin1 != nullptr;

  auto make_text = [&](std::uint32_t id, napi_value* out) -> napi_status {
    napi_value& made = tape.made[id];
    if (!made) {
      const Text& t = tape.texts[id];
      napi_status s;
      if (t.key)
        s = t.ascii && latin1_keys
                ? node_api_create_property_key_latin1(env, t.bytes.data(), t.bytes.size(), &made)
                : napi_create_string_utf8(env, t.bytes.data(), t.bytes.size(), &made);
      else
        s = t.ascii ? napi_create_string_latin1(env, t.bytes.data(), t.bytes.size(), &made)
                    : napi_create_string_utf8(env, t.bytes.data(), t.bytes.size(), &made);
      if (s != napi_ok) return s;
    }
    *out = made;
    return napi_ok;
  };

  std::vector<Frame> stack;
  napi_value root = nullptr;
  napi_value key = nullptr;
  std::uint32_t key_text = 0;
  // Puts a finished value where it goes: a member, an element, or the result.
  auto place = [&](napi_value value, napi_value at_key, std::uint32_t at_text) -> napi_status {
    if (stack.empty()) {
      root = value;
      return napi_ok;
    }
    Frame& parent = stack.back();
    --parent.left;
    if (!parent.is_object) return napi_set_element(env, parent.value, parent.index++, value);
    if (tape.texts[at_text].proto) {
      napi_property_descriptor own{nullptr, at_key, nullptr, nullptr, nullptr, value,
                                   napi_default_jsproperty, nullptr};
      return napi_define_properties(env, parent.value, 1, &own);
    }
    return napi_set_property(env, parent.value, at_key, value);
  };
  // Closes the containers that are full, innermost first.
  auto close = [&]() -> napi_status {
    while (!stack.empty() && stack.back().left == 0) {
      const Frame done = stack.back();
      stack.pop_back();
      const napi_status s = place(done.value, done.key, done.key_text);
      if (s != napi_ok) return s;
    }
    return napi_ok;
  };

  for (const Op& op : tape.ops) {
    napi_value v = nullptr;
    switch (op.kind) {
      case kKey:
        CHECK(make_text(op.arg, &key));
        key_text = op.arg;
        continue;
      case kObject:
      case kArray:
        if (op.kind == kObject)
          CHECK(napi_create_object(env, &v));
        else
          CHECK(napi_create_array_with_length(env, op.arg, &v));
        stack.push_back({v, op.kind == kObject, op.arg, 0, key, key_text});
        CHECK(close());  // an empty one is full at once
        continue;
      case kString: CHECK(make_text(op.arg, &v)); break;
      case kU32: CHECK(napi_create_uint32(env, op.arg, &v)); break;
      case kDouble: CHECK(napi_create_double(env, tape.doubles[op.arg], &v)); break;
      case kTrue: CHECK(napi_get_boolean(env, true, &v)); break;
      case kFalse: CHECK(napi_get_boolean(env, false, &v)); break;
      case kNull: CHECK(napi_get_null(env, &v)); break;
    }
    CHECK(place(v, key, key_text));
    CHECK(close());
  }
  return root;
}

// How many host calls a replay makes, by kind, for the report.
napi_value Calls(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg;
  CHECK(napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr));
  void* data = nullptr;
  CHECK(napi_get_value_external(env, arg, &data));
  const Tape& tape = *static_cast<Tape*>(data);
  std::uint32_t containers = 0, keys = 0, scalars = 0;
  for (const Op& op : tape.ops) {
    if (op.kind == kObject || op.kind == kArray)
      ++containers;
    else if (op.kind == kKey)
      ++keys;
    else if (op.kind != kString)
      ++scalars;
  }
  const std::pair<const char*, std::uint32_t> rows[] = {
      {"containers", containers},
      {"texts", static_cast<std::uint32_t>(tape.texts.size())},
      {"scalars", scalars},
      // every value but the result is put in its place by one call
      {"sets", static_cast<std::uint32_t>(tape.ops.size() - keys - 1)},
  };
  napi_value out, n;
  CHECK(napi_create_object(env, &out));
  for (const auto& [name, count] : rows) {
    CHECK(napi_create_uint32(env, count, &n));
    CHECK(napi_set_named_property(env, out, name, n));
  }
  return out;
}

// What the member reads before it makes its first value, on bytes a Package
// has validated (the caller's), so that the benchmark can tell the reading
// from the making. Returns how many versions were read, so that nothing is
// left out by the compiler.
napi_value Read(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value args[2];
  CHECK(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr));
  void* data = nullptr;
  size_t length = 0;
  CHECK(napi_get_buffer_info(env, args[0], &data, &length));
  char member[16] = {};
  size_t size = 0;
  CHECK(napi_get_value_string_utf8(env, args[1], member, sizeof member, &size));
  // The document without the whitespace around it, as a Package holds it.
  const auto* begin = static_cast<const pkgdoc::json::Byte*>(data);
  const auto* end = begin + length;
  begin = pkgdoc::json::skip_ws(begin, end);
  while (end > begin && (end[-1] == ' ' || end[-1] == '\n' || end[-1] == '\r' || end[-1] == '\t'))
    --end;
  const pkgdoc::package::Value doc{begin, end};
  std::size_t count = 0;
  const std::string_view which(member, size);
  if (which == "versions") {
    pkgdoc::package::Manifests versions;
    pkgdoc::package::TextIds ids(doc.begin);
    if (!pkgdoc::package::document_versions(doc, &versions, &ids).failed())
      count = versions.size();
  } else if (which == "getMetaInfo") {
    pkgdoc::package::MetaInfoRaw meta;
    if (!pkgdoc::package::read_meta_info(doc.begin, doc.end, &meta, {true}).failed())
      count = meta.versions.size();
  } else {
    pkgdoc::package::VersionDiff diff;
    pkgdoc::package::diff_versions(doc, nullptr, 0, diff);
    count = diff.added.size();
  }
  napi_value out;
  CHECK(napi_create_uint32(env, static_cast<std::uint32_t>(count), &out));
  return out;
}

napi_value Init(napi_env env, napi_value exports) {
  const napi_property_descriptor methods[] = {
      {"prepare", nullptr, Prepare, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"replay", nullptr, Replay, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"calls", nullptr, Calls, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"read", nullptr, Read, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  CHECK(napi_define_properties(env, exports, 4, methods));
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
