/*
 * Wraps simdjson behind opaque handles so the benchmark can run it on the same bytes as its own
 * reader. prepare makes the padded input and make_parsers the reusable parsers, and the parsing
 * calls take both. dom_parse and validate_utf8 go through the implementation that select can
 * change at run time, while walk_versions and name use the On-Demand front end fixed at build
 * time.
 */
#include "peer.h"

#include <simdjson.h>

namespace peer {

struct Text {
  simdjson::padded_string padded;
};

struct Parsers {
  simdjson::dom::parser dom;
  simdjson::ondemand::parser ondemand;
};

std::shared_ptr<Text> prepare(const std::string& bytes) {
  auto t = std::make_shared<Text>();
  t->padded = simdjson::padded_string(bytes);
  return t;
}

// Parsers is incomplete in the header, so the pointer carries a deleter compiled here, where the
// type is whole.
std::unique_ptr<Parsers, void (*)(Parsers*)> make_parsers() {
  return {new Parsers, [](Parsers* p) { delete p; }};
}

bool dom_parse(Parsers& p, const Text& t) {
  simdjson::dom::element e;
  return !p.dom.parse(t.padded).get(e);
}

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The raw text of a value: objects and arrays whole, scalars as their token.
bool raw_value(simdjson::ondemand::value v, std::string_view& raw) {
  simdjson::ondemand::json_type type;
  if (v.type().get(type)) return false;
  if (type == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object o;
    return !v.get_object().get(o) && !o.raw_json().get(raw);
  }
  if (type == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array a;
    return !v.get_array().get(a) && !a.raw_json().get(raw);
  }
  // The token may carry the white space up to the next one, hence the trim in the callers.
  raw = v.raw_json_token();
  return true;
}
}  // namespace

// On an error it returns the sums reached so far, zeros if the loop never started.
Walked walk_versions(Parsers& p, const Text& t) {
  Walked w;
  simdjson::ondemand::document doc;
  if (p.ondemand.iterate(t.padded).get(doc)) return w;
  simdjson::ondemand::object versions;
  if (doc["versions"].get_object().get(versions)) return w;
  for (auto field : versions) {
    std::string_view key, raw;
    if (field.unescaped_key().get(key)) break;
    if (!raw_value(field.value(), raw)) break;
    ++w.members;
    w.name_bytes += key.size();
    w.value_bytes += trim(raw).size();
  }
  return w;
}

// The result points into the padded bytes of t, so it outlives doc but not t.
std::string_view name(Parsers& p, const Text& t) {
  simdjson::ondemand::document doc;
  std::string_view raw;
  if (p.ondemand.iterate(t.padded).get(doc)) return raw;
  simdjson::ondemand::value v;
  if (doc["name"].get(v) || !raw_value(v, raw)) return {};
  return trim(raw);
}

bool validate_utf8(const char* bytes, std::size_t size) { return simdjson::validate_utf8(bytes, size); }

bool select(const char* name) {
  auto impl = simdjson::get_available_implementations()[name];
  if (!impl || !impl->supported_by_runtime_system()) return false;
  simdjson::get_active_implementation() = impl;
  return true;
}

std::string describe() {
// Two steps, so the implementation macro is expanded before it is quoted.
#define PEER_NAME_OF(x) #x
#define PEER_NAME(x) PEER_NAME_OF(x)
  return "DOM and UTF-8 " + simdjson::get_active_implementation()->name() + ", On-Demand " +
         PEER_NAME(SIMDJSON_BUILTIN_IMPLEMENTATION) + " (inline, this build)";
}

}  // namespace peer
