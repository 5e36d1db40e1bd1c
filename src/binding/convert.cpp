// Argument and result conversions shared by every callback (convert.h): the
// bytes and string-list arguments, strings, numbers, objects, property keys
// and spans made for JavaScript, and reader faults made into errors.
#include "convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Newer hosts export this; a weak reference leaves it null where they do not,
// so the module still loads on older Node.js and other hosts.
extern "C" napi_status node_api_create_property_key_latin1(napi_env env, const char* text,
                                                           std::size_t length,
                                                           napi_value* result)
    __attribute__((weak));

namespace pkgdoc::binding {

namespace {

// emnapi, under WebAssembly, builds a Latin-1 string a byte at a time and
// ends it at the first NUL even when given a length; its UTF-8 decoder is
// exact and faster, so that build makes every string from UTF-8.
#ifdef __wasm__
constexpr bool kLatin1 = false;
#else
constexpr bool kLatin1 = true;
#endif

std::string quoted(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text += '`';
  text += name;
  text += '`';
  return text;
}

// Names a value that is not a string, without running any JavaScript:
// objects are not coerced, since their toString could run user code.
std::string describe_js(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (HOST(napi_typeof(env, value, &type)) != napi_ok) return "a value";
  const char* name = "a value";
  switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_symbol: return "a symbol";
    case napi_object: name = "an object"; break;
    case napi_function: return "a function";
    case napi_external: return "an external";
    case napi_number: name = "the number"; break;
    case napi_boolean: name = "the boolean"; break;
    case napi_bigint: name = "the bigint"; break;
    case napi_string: return "a string";
  }
  if (type == napi_object) {
    bool is_array = false;
    if (HOST(napi_is_array(env, value, &is_array)) == napi_ok && is_array) return "an array";
    return name;
  }
  napi_value text = nullptr;
  char buffer[64];
  std::size_t length = 0;
  if (HOST(napi_coerce_to_string(env, value, &text)) != napi_ok ||
      HOST(napi_get_value_string_utf8(env, text, buffer, sizeof buffer, &length)) != napi_ok)
    return name;
  return std::string(name) + " `" + std::string(buffer, length) + "`";
}

// Bytes below 0x80, eight at a time: such text is created as Latin-1, which
// spares the host its UTF-8 decoder (most member names, versions and dates).
// It stops at the first other byte: a non-ASCII text costs only its ASCII
// prefix before the host decodes it.
bool is_ascii(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & kHigh) return false;
  }
  for (; n; ++p, --n)
    if (static_cast<unsigned char>(*p) & 0x80) return false;
  return true;
}

}  // namespace

Fail get_bytes(napi_env env, napi_value value, Bytes* out) {
  napi_typedarray_type type = napi_uint8_array;
  std::size_t length = 0;
  void* data = nullptr;
  PKGDOC_HOST(napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr),
              "Get TypedArray info failed");
  // "$name" is not a placeholder: the text is the module's fixed message.
  if (type != napi_uint8_array)
    return invalid_arg("Expected $name, got " + std::to_string(static_cast<int>(type)));
  // Widened first: where size_t has 32 bits no view reaches the limit.
  if (static_cast<std::uint64_t>(length) >= (std::uint64_t{1} << 32))
    return invalid_arg(
        "Only support JSON less than 4 GB, the input JSON is too large here, len is " +
        std::to_string(length));
  out->data = length ? static_cast<const Byte*>(data) : nullptr;
  out->length = length;
  return nullptr;
}

std::vector<std::string_view> StringList::views() const {
  std::vector<std::string_view> all;
  all.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) all.push_back((*this)[i]);
  return all;
}

Fail get_strings(napi_env env, napi_value value, StringList* out) {
  bool is_array = false;
  PKGDOC_HOST(napi_is_array(env, value, &is_array), "Failed to check given napi value is array");
  if (!is_array) return invalid_arg("Given napi value is not an array");
  std::uint32_t length = 0;
  PKGDOC_HOST(napi_get_array_length(env, value, &length), "Failed to get Array length");
  out->bytes_.clear();
  out->ends_.clear();
  // The length is the caller's to choose (a sparse array can claim 2^32 - 1
  // elements): reserve for a plausible list only, and let growth do the rest.
  out->ends_.reserve(std::min<std::uint32_t>(length, 4096));
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    PKGDOC_HOST(napi_get_element(env, value, i, &element),
                "Failed to get element with index `" + std::to_string(i) + "`");
    // Most strings (versions, member names) fit the stack buffer, which
    // saves asking for the length first. The host never splits a character,
    // so a copy shorter than the buffer by four bytes or more is complete.
    char small[128];
    std::size_t size = 0;
    napi_status status =
        HOST(napi_get_value_string_utf8(env, element, small, sizeof small, &size));
    if (status == napi_string_expected)
      return fail(Status::kStringExpected, "Element with index `" + std::to_string(i) +
                                               "` is " + describe_js(env, element) +
                                               ", which cannot be converted to a string");
    if (status != napi_ok) return host_fail(status, "Failed to get string value");
    if (size + 4 < sizeof small) {
      out->bytes_.append(small, size);
    } else {
      PKGDOC_HOST(napi_get_value_string_utf8(env, element, nullptr, 0, &size),
                  "Failed to get string value");
      std::size_t at = out->bytes_.size();
      // The host writes a terminator after the text; give it room, then drop it.
      out->bytes_.resize(at + size + 1);
      std::size_t written = 0;
      PKGDOC_HOST(napi_get_value_string_utf8(env, element, out->bytes_.data() + at, size + 1,
                                             &written),
                  "Failed to get string value");
      out->bytes_.resize(at + written);
    }
    out->ends_.push_back(out->bytes_.size());
  }
  return nullptr;
}

Fail check_key_path(const StringList& keys) {
  if (keys.empty()) return invalid_arg("paths should not be empty array");
  return nullptr;
}

Fail make_string(napi_env env, std::string_view text, napi_value* out) {
  if (kLatin1 && is_ascii(text)) {
    PKGDOC_HOST(napi_create_string_latin1(env, text.data(), text.size(), out),
                "Failed to create napi String");
    return nullptr;
  }
  PKGDOC_HOST(napi_create_string_utf8(env, text.data(), text.size(), out),
              "Failed to create napi String");
  return nullptr;
}

Fail make_u32(napi_env env, std::uint32_t number, napi_value* out) {
  PKGDOC_HOST(napi_create_uint32(env, number, out), "Failed to create napi Number");
  return nullptr;
}

Fail make_bool(napi_env env, bool flag, napi_value* out) {
  PKGDOC_HOST(napi_get_boolean(env, flag, out), "Failed to get napi Boolean");
  return nullptr;
}

Fail make_null(napi_env env, napi_value* out) {
  PKGDOC_HOST(napi_get_null(env, out), "Failed to get napi Null");
  return nullptr;
}

Fail make_object(napi_env env, napi_value* out) {
  PKGDOC_HOST(napi_create_object(env, out), "Failed to create napi Object");
  return nullptr;
}

Fail make_array(napi_env env, std::size_t length, napi_value* out) {
  PKGDOC_HOST(napi_create_array_with_length(env, length, out), "Failed to create napi Array");
  return nullptr;
}

Fail global_named(napi_env env, const char* name, napi_value* out) {
  napi_value global = nullptr;
  PKGDOC_HOST(napi_get_global(env, &global), "Failed to get the global object");
  PKGDOC_HOST(napi_get_named_property(env, global, name, out), "Failed to get the global object");
  return nullptr;
}

Fail set_property(napi_env env, napi_value object, std::string_view key, napi_value value) {
  napi_value name = nullptr;
  return set_property(env, object, key, value, &name);
}

Fail make_key(napi_env env, std::string_view name, napi_value* out) {
  // An internalised key spares the host looking the name up again when it
  // is set; hosts without the call get a plain string.
  if (kLatin1 && node_api_create_property_key_latin1 && is_ascii(name)) {
    PKGDOC_HOST(node_api_create_property_key_latin1(env, name.data(), name.size(), out),
                "Failed to create property key with " + quoted(name));
  } else {
    PKGDOC_HOST(napi_create_string_utf8(env, name.data(), name.size(), out),
                "Failed to create property key with " + quoted(name));
  }
  return nullptr;
}

Fail set_keyed(napi_env env, napi_value object, std::string_view name, napi_value key,
               napi_value value) {
  // Assigning `__proto__` would replace the object's prototype instead of
  // making a member of that name, as JSON.parse does; define it as an own
  // property instead. (Defining every member so measured slower than
  // assigning it.)
  if (name == "__proto__") {
    napi_property_descriptor own{nullptr, key, nullptr, nullptr, nullptr, value,
                                 napi_default_jsproperty, nullptr};
    PKGDOC_HOST(napi_define_properties(env, object, 1, &own),
                "Failed to set property with field " + quoted(name));
    return nullptr;
  }
  PKGDOC_HOST(napi_set_property(env, object, key, value),
              "Failed to set property with field " + quoted(name));
  return nullptr;
}

Fail set_property(napi_env env, napi_value object, std::string_view key, napi_value value,
                  napi_value* key_out) {
  PKGDOC_TRY(make_key(env, key, key_out));
  return set_keyed(env, object, key, *key_out, value);
}

Fail set_element(napi_env env, napi_value array, std::uint32_t index, napi_value value) {
  PKGDOC_HOST(napi_set_element(env, array, index, value),
              "Failed to set element with index " + quoted(std::to_string(index)));
  return nullptr;
}

Fail set_string(napi_env env, napi_value object, std::string_view key, std::string_view text) {
  napi_value value = nullptr;
  PKGDOC_TRY(make_string(env, text, &value));
  return set_property(env, object, key, value);
}

Fail set_u32(napi_env env, napi_value object, std::string_view key, std::uint32_t number) {
  napi_value value = nullptr;
  PKGDOC_TRY(make_u32(env, number, &value));
  return set_property(env, object, key, value);
}

Fail make_span(napi_env env, json::Span span, SpanShape shape, napi_value* out) {
  if (shape == SpanShape::kObject) {
    PKGDOC_TRY(make_object(env, out));
    PKGDOC_TRY(set_u32(env, *out, "start", span.start));
    return set_u32(env, *out, "end", span.end);
  }
  napi_value first = nullptr, second = nullptr;
  PKGDOC_TRY(make_array(env, 2, out));
  PKGDOC_TRY(make_u32(env, span.start, &first));
  PKGDOC_TRY(set_element(env, *out, 0, first));
  PKGDOC_TRY(make_u32(env, span.end, &second));
  return set_element(env, *out, 1, second);
}

Fail make_text_map(napi_env env, const package::TextMap& map,
                   napi_value* out, std::vector<napi_value>* keys) {
  PKGDOC_TRY(make_object(env, out));
  if (keys) keys->assign(map.size(), nullptr);
  const auto& entries = map.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    napi_value value = nullptr, key = nullptr;
    PKGDOC_TRY(make_string(env, map.value(entries[i]), &value));
    PKGDOC_TRY(make_key(env, map.key(entries[i]), &key));
    if (keys) (*keys)[i] = key;
    PKGDOC_TRY(set_keyed(env, *out, map.key(entries[i]), key, value));
  }
  return nullptr;
}

Fail reader_fail(const Byte* begin, const Byte* end, const json::Fault& fault) {
  return invalid_arg(json::render(begin, end, fault));
}

}  // namespace pkgdoc::binding
