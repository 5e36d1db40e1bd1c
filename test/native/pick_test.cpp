// Native tests of what picking reads: JavaScript's String() and truthiness of
// JSON values, the order of own properties, and the work a lookup in the
// version index takes when the keys were made to collide in an unkeyed hash.
#include <gtest/gtest.h>

#include "support.h"

#include <cstdint>
#include <string>
#include <vector>

#include "package/js_value.h"
#include "package/pick.h"

namespace {

using pkgdoc::testing::Text;
using namespace pkgdoc;
using package::Entries;
using package::Value;

Value value_of(const Text& t) { return {t.begin(), t.end()}; }

TEST(JsValue, StringAndTruthinessAsJavaScriptGivesThem) {
  // What String(JSON.parse(text)) and !!JSON.parse(text) give in Node.js.
  struct Case {
    const char* text;
    const char* string;
    bool truthy;
  };
  const Case cases[] = {
      {"0", "0", false},
      {"-0", "0", false},
      {"1E3", "1000", true},
      {"1e-400", "0", false},
      {"-0.0e5", "0", false},
      {"1.50", "1.5", true},
      {"-1e-7", "-1e-7", true},
      {"1e21", "1e+21", true},
      {"123456789012345678901234", "1.2345678901234569e+23", true},
      {"0.000001", "0.000001", true},
      {"1e-6", "0.000001", true},
      {"1.7976931348623157e308", "1.7976931348623157e+308", true},
      {"1e400", "Infinity", true},
      {"-1e400", "-Infinity", true},
      {"5e-324", "5e-324", true},
      {"0.1", "0.1", true},
      {"[1,[2,null]]", "1,2,", true},
      {"[]", "", true},
      {"[ [ ] , [ ] ]", ",", true},
      {"[null]", "", true},
      {"[{\"a\":[1,2]},true,\"x\\u00e9\"]", "[object Object],true,x\xc3\xa9", true},
      {"[1e21,0.5]", "1e+21,0.5", true},
      {"{\"a\":1}", "[object Object]", true},
      {"true", "true", true},
      {"false", "false", false},
      {"null", "null", false},
      {"\"s\"", "s", true},
      {"\"\"", "", false},
  };
  for (const Case& c : cases) {
    const Text t(c.text);
    EXPECT_EQ(package::js_string(value_of(t)), c.string) << c.text;
    EXPECT_EQ(package::truthy(value_of(t)), c.truthy) << c.text;
  }
  EXPECT_EQ(package::js_string(Value{}), "undefined");
  EXPECT_FALSE(package::truthy(Value{}));
}

TEST(JsValue, OwnPropertiesInObjectKeysOrder) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> entries;  // key, value text
  };
  const Case cases[] = {
      {R"({"b":1,"2":2,"a":3,"1":4,"b":5,"01":6})", {{"1", "4"}, {"2", "2"}, {"b", "5"}, {"a", "3"}, {"01", "6"}}},
      {R"([true, {"x":1}])", {{"0", "true"}, {"1", "{\"x\":1}"}}},
      {R"("a\u00e9\ud83d\ude00\"")", {{"0", "\"a\""}, {"1", "\"\xc3\xa9\""}, {"2", "\"\\ud83d\""}, {"3", "\"\\ude00\""}, {"4", "\"\\\"\""}}},
      {"5", {}},
      {"null", {}},
  };
  for (const Case& c : cases) {
    const Text t(c.text);
    Entries entries;
    entries.read(value_of(t));
    ASSERT_EQ(entries.size(), c.entries.size()) << c.text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries.key(i), c.entries[i].first) << c.text;
      const Value v = entries.value(i);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.begin), v.end - v.begin), c.entries[i].second) << c.text;
      const Value found = entries.find(c.entries[i].first);
      EXPECT_EQ(found.begin, v.begin) << c.text;
    }
    EXPECT_FALSE(entries.find("missing").present());
  }
}

// FNV-1a, the unkeyed hash the version index once used.
std::uint32_t fnv1a(std::uint32_t h, std::string_view s) {
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// `count` version keys whose FNV-1a hashes agree in their low 16 bits: each
// of 15 three-character blocks is one of two that lead to the same low bits.
std::vector<std::string> colliding_keys(std::size_t count) {
  static const std::string kChars = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string prefix = "1.0.0-";
  std::uint32_t state = fnv1a(2166136261u, prefix);
  std::vector<std::pair<std::string, std::string>> choices;
  for (int level = 0; level < 15; ++level) {
    std::vector<std::string> seen(65536);
    bool found = false;
    for (std::size_t n = 0; n < kChars.size() * kChars.size() * kChars.size() && !found; ++n) {
      const std::string block{kChars[n % 62], kChars[n / 62 % 62], kChars[n / 3844]};
      std::string& first = seen[fnv1a(state, block) & 0xFFFF];
      if (first.empty()) {
        first = block;
        continue;
      }
      choices.push_back({first, block});
      state = fnv1a(state, block);
      found = true;
    }
    if (!found) ADD_FAILURE() << "no collision at level " << level;
  }
  std::vector<std::string> keys;
  for (std::size_t n = 0; n < count; ++n) {
    std::string key = prefix;
    for (std::size_t level = 0; level < choices.size(); ++level)
      key += (n >> level) & 1 ? choices[level].second : choices[level].first;
    keys.push_back(key);
  }
  return keys;
}

std::string document_of(const std::vector<std::string>& keys) {
  std::string doc = R"({"name":"p","dist-tags":{},"versions":{)";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) doc += ',';
    doc += "\"" + keys[i] + "\":{\"version\":\"" + keys[i] + "\"}";
  }
  return doc + "}}";
}

// Every lookup of every key: the work of the first pick, which reads each
// version again by its key.
std::size_t probes_of(const std::vector<std::string>& keys, package::PickIndex& index) {
  const Text doc(document_of(keys));
  index.build({doc.begin(), doc.end()});
  EXPECT_EQ(index.versions.size(), keys.size());
  std::size_t total = 0;
  for (const std::string& key : keys) total += index.versions.map().probes(key);
  return total;
}

TEST(PickIndex, KeysCollidingInAnUnkeyedHashCostNoMoreThanOthers) {
  constexpr std::size_t kCount = 20000;
  const std::vector<std::string> colliding = colliding_keys(kCount);
  const std::uint32_t low = fnv1a(2166136261u, colliding[0]) & 0xFFFF;
  for (const std::string& key : colliding) ASSERT_EQ(fnv1a(2166136261u, key) & 0xFFFF, low);
  std::vector<std::string> ordinary;
  for (std::size_t i = 0; i < kCount; ++i) ordinary.push_back("1.0." + std::to_string(i));

  package::PickIndex a, b;
  const std::size_t hostile = probes_of(colliding, a);
  const std::size_t plain = probes_of(ordinary, b);
  // An unkeyed table would read about kCount / 2 slots a lookup here.
  EXPECT_LE(hostile, 3 * plain);
  EXPECT_LE(hostile, 4 * kCount);
}

}  // namespace
