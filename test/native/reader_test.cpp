// Native tests of the JSON reader. Every case runs under every SIMD level the
// CPU supports; inputs are exact-size heap copies, so the sanitizers catch a
// read past the end.
#include <gtest/gtest.h>

#include "support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/cursor.h"
#include "json/reader.h"
#include "json/scan.h"
#include "json/simd.h"

namespace {

using pkgdoc::testing::kFixtures;
using pkgdoc::testing::read_fixture;
using pkgdoc::testing::Text;

using namespace pkgdoc::json;
using simd::Level;

// The full message expected for a fault at line/column, with the fragment
// and marker lines.
std::string message(const std::string& reason, int line, int column, const std::string& fragment,
                    const std::string& marker) {
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column) +
         "\n\n\t" + fragment + "\n\t" + marker + "\n";
}

const std::string kEof = "EOF while parsing";
const std::string kColon = "Expected this character to be a ':' while parsing";
const std::string kObjComma = "Expected this character to be either a ',' or a '}' while parsing";
const std::string kArrComma = "Expected this character to be either a ',' or a ']' while parsing";
const std::string kKeyOrEnd = "Expected this character to be '\"' or '}'";
const std::string kLiteral = "Invalid literal (`true`, `false`, or a `null`) while parsing";
const std::string kValue = "Invalid JSON value";
const std::string kNumber = "Invalid number";
const std::string kNotFinite = "Float number must be finite, not be Infinity or NaN";
const std::string kEscape = "Invalid escape chars";
const std::string kUnicode = "Invalid unicode code point";
const std::string kSurrogate = "Invalid surrogate Unicode code point";
const std::string kControl = "Control character found while parsing a string";
const std::string kUtf8 = "Invalid UTF-8 characters in json";
const std::string kTrailing = "JSON has non-whitespace trailing characters after the value";
std::string not_object(const std::string& found) {
  return "invalid type: " + found + ", expected a JSON object";
}

std::string span(std::size_t b, std::size_t e) {
  return "span " + std::to_string(b) + " " + std::to_string(e);
}

std::string validate(std::string_view input) {
  Text t(input);
  const Lookup c = validate_document(t.begin(), t.end());
  if (c.found()) return span(t.offset(c.value_begin), t.offset(c.value_end));
  return render(t.begin(), t.end(), c.fault);
}

std::string find(std::string_view input, const std::vector<std::string_view>& keys,
                 bool check_utf8 = true) {
  Text t(input);
  const Lookup r = lookup(t.begin(), t.end(), keys.data(), keys.size(), check_utf8);
  switch (r.outcome) {
    case Lookup::Outcome::kFound: return span(t.offset(r.value_begin), t.offset(r.value_end));
    case Lookup::Outcome::kAbsent: return "absent";
    case Lookup::Outcome::kFailed: return render(t.begin(), t.end(), r.fault);
  }
  return "?";
}

// Runs each test under one SIMD level.
class Reader : public ::testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    if (!simd::force_simd_level(GetParam())) GTEST_SKIP() << "level not supported here";
  }
  void TearDown() override { simd::force_simd_level(simd::best_simd_level()); }
};

struct Case {
  std::string input;
  std::string expected;
};

TEST_P(Reader, ValidateDocument) {
  const Case cases[] = {
      {"{}", span(0, 2)},
      {"  {\"name\":\"a\"}  ", span(2, 14)},
      {"[1,2]", span(0, 5)},
      {"\"x\"", span(0, 3)},
      {"42", span(0, 2)},
      {"\n\tnull\r\n", span(2, 6)},
      {"-0.5e+10", span(0, 8)},
      {"{\"a\":\"\\uZZZZ\"}", span(0, 14)},  // \u bytes are not examined here
      {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"]", span(0, 26)},
      {"", message(kEof, 1, 1, "", "^")},
      {"   ", message(kEof, 1, 3, "   ", "..^")},
      {"{\"a\":1} x", message(kTrailing, 1, 9, "{\"a\":1} x", "........^")},
      {"{\"a\":1}{}", message(kTrailing, 1, 8, "{\"a\":1}{}", ".......^.")},
      {"{\"a\":1,}", message(kKeyOrEnd, 1, 8, "{\"a\":1,}", ".......^")},
      {"[1,]", message(kValue, 1, 4, "[1,]", "...^")},
      {"{\"a\":01}", message(kNumber, 1, 7, "{\"a\":01}", "......^.")},
      {"{\"a\":\"\\x\"}", message(kEscape, 1, 8, "{\"a\":\"\\x\"}", ".......^..")},
      {"{\"a\":\"\t\"}", message(kControl, 1, 7, "{\"a\":\"\t\"}", "......^..")},
      // A syntax fault at byte 3, invalid UTF-8 at byte 10: UTF-8 wins.
      {"[1,x,\"abcd\xff\"]", message(kUtf8, 1, 11, ",x,\"abcd\xEF\xBF\xBD\"]", "........^..")},
      {"tru", message(kEof, 1, 3, "tru", "..^")},
      {"trux", message(kLiteral, 1, 4, "trux", "...^")},
      {"nulL", message(kLiteral, 1, 4, "nulL", "...^")},
      {"-", message(kEof, 1, 1, "-", "^")},
      {"-a", message(kNumber, 1, 2, "-a", ".^")},
      {"1.e5", message(kNumber, 1, 3, "1.e5", "..^.")},
      {"1e", message(kEof, 1, 2, "1e", ".^")},
      {"1e+x", message(kNumber, 1, 4, "1e+x", "...^")},
      {"+1", message(kValue, 1, 1, "+1", "^.")},
      {"[1 2]", message(kArrComma, 1, 4, "[1 2]", "...^.")},
      {"{\"a\" 1}", message(kColon, 1, 6, "{\"a\" 1}", ".....^.")},
      {"{\"a\":1 \"b\"}", message(kObjComma, 1, 8, "{\"a\":1 \"b\"}", ".......^...")},
      {"{1}", message(kKeyOrEnd, 1, 2, "{1}", ".^.")},
      {"{\"a\":1,2}", message(kKeyOrEnd, 1, 8, "{\"a\":1,2}", ".......^.")},
      {"\"\\u12\"", message(kEof, 1, 6, "\"\\u12\"", ".....^")},
      {"\"abc", message(kEof, 1, 4, "\"abc", "...^")},
      {"\xEF\xBB\xBF{}", message(kValue, 1, 1, "\xEF\xBB\xBF{}", "^....")},  // no BOM skipping
      // Lines and columns count bytes; the fragment keeps raw line feeds.
      {"{\n  \"a\": [1,\n  2,,]\n}", message(kValue, 3, 5, "[1,\n  2,,]\n}", "........^...")},
      // The window start moves back over continuation bytes...
      {"[\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"x]",
       message(kArrComma, 1, 16, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"x]", ".........^.")},
      // ...and its end moves on while the byte before it is one.
      {"[x, \"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"]",
       message(kValue, 1, 2, "[x, \"\xC3\xA9\xC3\xA9\xEF\xBF\xBD", ".^........")},
  };
  for (const Case& c : cases) EXPECT_EQ(validate(c.input), c.expected) << c.input;
}

TEST_P(Reader, Lookup) {
  struct LookupCase {
    std::string input;
    std::vector<std::string_view> keys;
    std::string expected;
  };
  const std::string doc = "{\"a\":{\"b\":[1,2]},\"c\":\"x\"}";
  const LookupCase cases[] = {
      {doc, {"a", "b"}, span(10, 15)},
      {doc, {"a"}, span(5, 16)},
      {doc, {"c"}, span(21, 24)},
      {doc, {"d"}, "absent"},
      {doc, {"a", "x"}, "absent"},
      {"{}", {"a"}, "absent"},
      {"{ \"a\" : 1 , \"b\" : 2 }", {"a"}, span(8, 9)},
      {"{\"a\":1,\"a\":2}", {"a"}, span(5, 6)},
      {"{\"a\":{\"b\":1},\"a\":{\"b\":2}}", {"a", "b"}, span(10, 11)},
      {"{\"a\\u0062\":1}", {"ab"}, span(11, 12)},
      {"{\"a\\u0062\":1}", {"a\\u0062"}, "absent"},
      {"{\"\\ud83d\\ude00\":true}", {"\xF0\x9F\x98\x80"}, span(16, 20)},
      {"  {\"a\" : {\"b\" :\n 7 \n} }", {"a", "b"}, span(17, 18)},
      {"  [1, 2]  ", {}, span(2, 8)},
      // Nothing after the located value is read.
      {"{\"a\":1} junk", {"a"}, span(5, 6)},
      {"{\"a\":1,\"b\":", {"a"}, span(5, 6)},
      {"{\"a\":1,\"b\":\"\xff\"}", {"a"}, span(5, 6)},
      // UTF-8 is checked up to the value's end, and shown no further.
      {"{\"a\":1,\"b\":\"\xff\"}", {"b"},
       message(kUtf8, 1, 13, ":1,\"b\":\"\xEF\xBF\xBD\"", "........^.")},
      {"{\"a\":\"\xff\"}", {"b"}, "absent"},
      {"{\"a\":1}", {"a", "b"}, message(not_object("integer `1`"), 1, 6, "{\"a\":1}", ".....^.")},
      {"{\"a\":1,}", {"b"}, message(kKeyOrEnd, 1, 8, "{\"a\":1,}", ".......^")},
      {"[1]", {"a"}, message(not_object("sequence"), 1, 3, "[1]", "..^")},
      {"{\"a\":null}", {"a", "b"}, message(not_object("null"), 1, 9, "{\"a\":null}", "........^.")},
      {"{\"a\":false}", {"a", "b"},
       message(not_object("boolean `false`"), 1, 10, "\"a\":false}", "........^.")},
      {"\"x\\\"y\\n\\u001b\\u0000\"", {"a"},
       message(not_object("string \"x\\\"y\\n\\u{1b}\\0\""), 1, 20, "1b\\u0000\"", "........^")},
      {"1e400", {"a"}, message(kNotFinite, 1, 5, "1e400", "....^")},
      {"{\"a\":\"\\uZZZZ\"}", {"a", "b"}, message(kUnicode, 1, 9, "{\"a\":\"\\uZZZZ\"}", "........^.....")},
      {"{\"a\\ud800\":1}", {"x"}, message(kSurrogate, 1, 10, "\"a\\ud800\":1}", "........^...")},
      {"{\"\\udc00\":1}", {"x"}, message(kSurrogate, 1, 8, "{\"\\udc00\":1}", ".......^....")},
      {"{\"\\uzz00\":1}", {"x"}, message(kUnicode, 1, 5, "{\"\\uzz00\":1}", "....^.......")},
      {"{\"a\":[1,}", {"b"}, message(kValue, 1, 9, "{\"a\":[1,}", "........^")},
      {"{\"ab", {"x"}, message(kEof, 1, 4, "{\"ab", "...^")},
      {"{\"a\tb\":1}", {"x"}, message(kControl, 1, 4, "{\"a\tb\":1}", "...^.....")},
      {"{\"a\" 1}", {"a"}, message(kColon, 1, 6, "{\"a\" 1}", ".....^.")},
      {"{\"a\":1 \"b\":2}", {"b"}, message(kObjComma, 1, 8, "{\"a\":1 \"b\":2}", ".......^.....")},
      {"{\"a\":", {"a"}, message(kEof, 1, 5, "{\"a\":", "....^")},
      {"", {"a"}, message(kEof, 1, 1, "", "^")},
      {"x", {"a"}, message(kValue, 1, 1, "x", "^")},
  };
  for (const LookupCase& c : cases) EXPECT_EQ(find(c.input, c.keys), c.expected) << c.input;
  // Without the UTF-8 check the value is found.
  EXPECT_EQ(find("{\"b\":\"\xff\"}", {"b"}, false), span(5, 8));
}

TEST_P(Reader, DescribeValue) {
  const Case cases[] = {
      {"0", "integer `0`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"-9223372036854775809", "floating point `-9223372036854776000.0`"},
      {"-0", "floating point `-0.0`"},
      {"1.5", "floating point `1.5`"},
      {"1E3", "floating point `1000.0`"},
      {"1.0", "floating point `1.0`"},
      {"-1.5e-3", "floating point `-0.0015`"},
      {"1e-7", "floating point `0.0000001`"},
      {"0.1", "floating point `0.1`"},
      {"123.456e1", "floating point `1234.56`"},
      {"1e-400", "floating point `0.0`"},
      {"true", "boolean `true`"},
      {"null", "null"},
      {"[]", "sequence"},
      {"{}", "map"},
      {"\"\\u00e9\\u0007\\u007f\\u0085\\t\\\\\"", "string \"\xC3\xA9\\u{7}\\u{7f}\\u{85}\\t\\\\\""},
  };
  for (const Case& c : cases) {
    Text t(c.input);
    bool finite = false;
    EXPECT_EQ(describe_value(t.begin(), t.end(), &finite), c.expected) << c.input;
    EXPECT_TRUE(finite) << c.input;
  }
  Text inf("-1e309");
  bool finite = true;
  describe_value(inf.begin(), inf.end(), &finite);
  EXPECT_FALSE(finite);
}

// "name=value ..." for each member, then "end" or the fault's reason and offset.
std::string members_of(std::string_view input) {
  Text t(input);
  CheckedCursor m = CheckedCursor::members(t.begin(), t.end());
  std::string out;
  while (m.next() && m.value_end()) {
    out += std::string(m.name()) + "=" +
           std::string(reinterpret_cast<const char*>(m.value_begin()),
                       m.value_end() - m.value_begin()) +
           " ";
  }
  if (m.failed()) {
    out += std::string(reason_text(m.fault().reason)) + " @" + std::to_string(t.offset(m.fault().at));
  } else {
    out += "end";
    if (input.size() && input[0] == '{') out += " @" + std::to_string(t.offset(m.close() + 1));
  }
  return out;
}

TEST_P(Reader, Members) {
  const Case cases[] = {
      {"{\"a\":1, \"b\\u0063\" : [2] ,\"a\":\"x\"}", "a=1 bc=[2] a=\"x\" end @33"},
      {"{ }", "end @3"},
      {"[1]", "end"},
      {"\"{\"", "end"},
      {"{\"\\ud83d\\ude00\":{\"x\":[]}}", "\xF0\x9F\x98\x80={\"x\":[]} end @25"},
      {"{\"a\":1,}", "a=1 " + kKeyOrEnd + " @7"},
      {"{\"a\":1 x}", "a=1 " + kObjComma + " @7"},
      {"{x}", kKeyOrEnd + " @1"},
      {"{\"a\\ud800\":1}", kSurrogate + " @9"},
      {"{\"a\\u12G4\":1}", kUnicode + " @7"},
      {"{\"a\":1,\"b\":[}", "a=1 " + kValue + " @12"},
      {"{\"a\":1,\"b\"", "a=1 " + kEof + " @9"},
      {"{\"a\"", kEof + " @3"},
      {"{", kEof + " @0"},
  };
  for (const Case& c : cases) EXPECT_EQ(members_of(c.input), c.expected) << c.input;
}

// Small documents with every kind of token, compact and spread out.
const char* const kDocuments[] = {
    "{\"name\":\"pkg\",\"v\":[1,-2.5e+3,0.25,true,false,null],\"o\":{\"\\u00e9\\n\":\"\xC3\xA9\xE2\x82\xAC"
    "\xF0\x9F\x98\x80\"},\"e\":{},\"a\":[]}",
    "{\n  \"dist-tags\": {\n    \"latest\": \"1.0.0\"\n  },\n  \"versions\": {\n    \"1.0.0\": {\n"
    "      \"name\": \"x\", \"n\": 10\n    }\n  }\n}\n",
    "[[[[\"a\\\"b\",{\"c\":[{}]}]]],\"\\uD83D\\uDE00\"]",
    "-12.5e3",
};

// Length of the UTF-8 sequence started by a lead byte.
std::size_t sequence_length(Byte lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

TEST_P(Reader, EveryPrefixEndsAtEof) {
  for (const char* doc : kDocuments) {
    const std::string full(doc);
    const bool number = full[0] == '-';
    for (std::size_t n = 0; n < full.size(); ++n) {
      const std::string prefix = full.substr(0, n);
      Text t(prefix);
      const Lookup c = validate_document(t.begin(), t.end());
      // A prefix that cuts a UTF-8 sequence is invalid UTF-8 at its lead byte.
      std::size_t lead = n;
      for (std::size_t i = 0; i < n; i += sequence_length(static_cast<Byte>(full[i]))) {
        if (i + sequence_length(static_cast<Byte>(full[i])) > n) lead = i;
      }
      if (lead != n) {
        ASSERT_FALSE(c.found()) << prefix;
        EXPECT_EQ(c.fault.reason, Reason::kInvalidUtf8) << prefix;
        EXPECT_EQ(t.offset(c.fault.at), lead) << prefix;
        continue;
      }
      if (c.found()) {
        // Only a number can stop early; a container must be complete.
        EXPECT_TRUE(number || trim_ws_end(t.begin(), t.end()) - t.begin() ==
                                  trim_ws_end(reinterpret_cast<const Byte*>(full.data()),
                                              reinterpret_cast<const Byte*>(full.data()) +
                                                  full.size()) -
                                      reinterpret_cast<const Byte*>(full.data()))
            << prefix;
        continue;
      }
      EXPECT_EQ(c.fault.reason, Reason::kEof) << prefix;
      EXPECT_EQ(t.offset(c.fault.at), n ? n - 1 : 0) << prefix;
    }
    EXPECT_EQ(validate(full).rfind("span", 0), 0u) << full;
  }
}

TEST_P(Reader, DeepNestingEndsInOrder) {
  const std::size_t depth = 1000000;
  {
    const std::string open(depth, '[');
    EXPECT_EQ(validate(open), message(kEof, 1, static_cast<int>(depth), std::string(9, '['),
                                      std::string(8, '.') + "^"));
    EXPECT_EQ(validate(open + std::string(depth, ']')), span(0, 2 * depth));
    EXPECT_EQ(validate(open + std::string(depth - 1, ']')),
              message(kEof, 1, static_cast<int>(2 * depth - 1), std::string(9, ']'),
                      std::string(8, '.') + "^"));
  }
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  const std::size_t n = objects.size();
  EXPECT_EQ(validate(objects), message(kEof, 1, static_cast<int>(n), "\"a\":{\"a\":",
                                       "........^"));
  // A lookup all the way down.
  const std::string closed = objects + "1" + std::string(depth, '}');
  std::vector<std::string_view> keys(depth, "a");
  EXPECT_EQ(find(closed, keys), span(n, n + 1));
  keys.push_back("a");
  EXPECT_EQ(find(closed, keys).substr(0, 43), not_object("integer `1`").substr(0, 43));
  // Members skip a deep value without recursion.
  EXPECT_EQ(members_of("{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}")
                .substr(0, 2),
            "x=");
}

TEST_P(Reader, FixturesAgreeWithMemberIteration) {
  for (const char* name : kFixtures) {
    const std::string doc = read_fixture(name);
    ASSERT_FALSE(doc.empty()) << name;
    Text t(doc);
    const Lookup c = validate_document(t.begin(), t.end());
    ASSERT_TRUE(c.found()) << name << render(t.begin(), t.end(), c.fault);
    ASSERT_EQ(trim_ws_end(t.begin(), t.end()), c.value_end);
    // Every top-level member and every version: the lookup finds the span
    // the iteration saw (names are unique in these documents).
    CheckedCursor top = CheckedCursor::members(c.value_begin, c.value_end);
    std::size_t count = 0;
    while (top.next()) {
      const std::string key(top.name());
      const std::string_view path[] = {key};
      const Lookup r = lookup(t.begin(), t.end(), path, 1, true);
      ASSERT_EQ(r.outcome, Lookup::Outcome::kFound) << name << " " << key;
      EXPECT_EQ(r.value_begin, top.value_begin()) << name << " " << key;
      EXPECT_EQ(r.value_end, top.value_end()) << name << " " << key;
      ++count;
    }
    EXPECT_FALSE(top.failed());
    EXPECT_EQ(top.close() + 1, c.value_end);
    EXPECT_GT(count, 3u);
    const std::string_view versions[] = {"versions"};
    const Lookup v = lookup(t.begin(), t.end(), versions, 1, false);
    ASSERT_EQ(v.outcome, Lookup::Outcome::kFound);
    // Each lookup rescans from the start: sample the versions of long lists.
    CheckedCursor each = CheckedCursor::members(v.value_begin, t.end());
    for (std::size_t i = 0; each.next(); ++i) {
      if (i % 16 != 0) continue;
      const std::string version(each.name());
      const std::string_view path[] = {"versions", version};
      const Lookup r = lookup(t.begin(), t.end(), path, 2, false);
      ASSERT_EQ(r.outcome, Lookup::Outcome::kFound) << version;
      EXPECT_EQ(r.value_begin, each.value_begin());
      EXPECT_EQ(r.value_end, each.value_end());
    }
    EXPECT_FALSE(each.failed());
  }
}

// Validation and skipping run containers through block masks and a token
// walk, and fall back on the precise scanner at anything the walk does not
// vouch for. So on any text they must answer exactly as the precise scanner
// alone: mutations of real documents, at every place in a block, with the
// bytes that matter most (quotes, backslashes, \u, brackets, control and
// non-ASCII bytes).
// What the precise scanner makes of a whole text: the value's span, or
// "fails" (UTF-8 not examined).
std::string precise(const Text& t) {
  Fault fault;
  const Byte* p = skip_ws(t.begin(), t.end());
  const Byte* e = detail::skip_value_precise(p, t.end(), fault);
  if (!e || skip_ws(e, t.end()) != t.end()) return "fails";
  return span(t.offset(p), t.offset(e));
}

TEST_P(Reader, FastScansAnswerAsThePreciseScanner) {
  std::vector<std::string> bases = {
      R"({"a":[1,-2.5e+3,true,false,null,"\u00e9\n\"",{}],"b":{"\ud83d\ude00":[]},"c":"x\\\"y","d":[[[]]]})",
      R"({"versions":{"1.0.0":{"x":"\u00"}"},"2.0.0":{"y":"\u\\\\","z":"\\"}},"readme":"r"})",
      R"([ {"k" : "v" , "n" : [ 1 , 2 ] } , "s" , 0 ])",
  };
  for (const char* name : {"chalk", "semver"}) bases.push_back(read_fixture(name));
  const std::string alphabet = "{}[]:,\"\"\\\\ \n\tu0123456789aef-+.Etrnul\x01\x7f\xc3\xa9\xe2\x82\xac\xff";
  std::mt19937_64 rng(20261222);
  auto precise_document = [](const Text& t) {
    if (const Byte* bad = find_invalid_utf8(t.begin(), t.end())) return "utf8 " + std::to_string(t.offset(bad));
    return precise(t);
  };
  std::size_t valid = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string s = bases[rng() % bases.size()];
    if (s.size() > 2000) {
      const std::size_t from = rng() % (s.size() - 1000);
      s = "{\"k\":" + s.substr(from, 200 + rng() % 800);
    }
    for (int m = static_cast<int>(rng() % 4); m > 0 && !s.empty(); --m) {
      const std::size_t at = rng() % s.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: s[at] = c; break;
        case 1: s.insert(at, 1, c); break;
        default: s.erase(at, 1); break;
      }
    }
    Text t(s);
    const Lookup c = validate_document(t.begin(), t.end());
    const std::string expected = precise_document(t);
    if (c.found()) {
      ++valid;
      ASSERT_EQ(span(t.offset(c.value_begin), t.offset(c.value_end)), expected) << s;
    } else {
      ASSERT_NE(expected.substr(0, 4), "span") << s;
    }
    // Containers go through the fast scan, strings through the string
    // scanner alone; both must answer as the precise scanner does.
    int containers = 0, strings = 0;
    for (const Byte* p = t.begin(); p < t.end() && (containers < 12 || strings < 12); ++p) {
      if (*p == '"' ? strings++ >= 12 : (*p != '{' && *p != '[') || containers++ >= 12) continue;
      Fault fast, precise;
      const Byte* a = skip_value(p, t.end(), fast);
      const Byte* b = detail::skip_value_precise(p, t.end(), precise);
      ASSERT_EQ(a, b) << "at " << t.offset(p) << ": " << s;
      if (!a) {
        ASSERT_EQ(render(t.begin(), t.end(), fast), render(t.begin(), t.end(), precise)) << s;
      }
    }
  }
  EXPECT_GT(valid, 300u);  // the mutations leave enough documents valid to matter
}

// Validation indexes a batch of blocks at a time, up to 64 token starts a
// block. Documents made only of tokens, with one byte changed at places
// around block and batch boundaries, must answer as the precise scanner.
TEST_P(Reader, DenseTokensAcrossBatches) {
  for (const std::string unit : {"0,", "[],", "\"\":0,", "{},"}) {
    std::string base = unit == "\"\":0," ? "{" : "[";
    while (base.size() < 20000) base += unit;
    base += unit == "\"\":0," ? "\"\":0}" : "0]";
    for (std::size_t edge : {std::size_t{64}, std::size_t{8192}, std::size_t{16384}}) {
      for (std::size_t at = edge - 3; at <= edge + 3; ++at) {
        for (char c : {':', ',', '"', 'x', ']'}) {
          std::string s = base;
          s[at] = c;
          Text t(s);
          const Lookup check = validate_document(t.begin(), t.end());
          const std::string got = check.found() ? span(t.offset(check.value_begin), t.offset(check.value_end)) : "fails";
          ASSERT_EQ(got, precise(t)) << unit << " with " << c << " at " << at;
        }
      }
    }
  }
}

// A string's closing quote is a token of its own unless a structural
// character follows at once, and that character may be the first byte of
// the next block, within a batch or past its end. Strings closing at the
// last bytes of blocks there, followed by bytes that make the text valid
// or not, must answer as the precise scanner.
TEST_P(Reader, StringsClosingAtBlockEnds) {
  const std::string prefixes[] = {"{\"k\":\"", "{\"", "[\""};
  const std::string suffixes[] = {":1}", ",\"z\":1}", "}", " }", " \"z\":1}", " :1}", "x}",
                                  "]", " ]", " \"z\"]", ",\"z\"]", " ,0]"};
  // Whitespace after the value keeps the blocks whole: the first blocks lie
  // within a batch, the last two at the end of one and the start of the next.
  const std::string after(200, ' ');
  const std::size_t batch = simd::kIndexBlocks;
  for (std::size_t block : {std::size_t{0}, std::size_t{1}, batch - 2, batch - 1, batch}) {
    for (std::size_t at = 64 * block + 62; at <= 64 * block + 64; ++at) {
      for (const std::string& prefix : prefixes) {
        for (const std::string& suffix : suffixes) {
          // The closing quote at byte `at`.
          const std::string s = prefix + std::string(at - prefix.size(), 'x') + "\"" + suffix + after;
          Text t(s);
          const Lookup check = validate_document(t.begin(), t.end());
          const std::string got = check.found() ? span(t.offset(check.value_begin), t.offset(check.value_end)) : "fails";
          ASSERT_EQ(got, precise(t)) << prefix << "... closing at " << at << ", then " << suffix;
        }
      }
    }
  }
}

// The offset of the first invalid UTF-8 sequence, checked sequence by
// sequence, or SIZE_MAX.
std::size_t first_bad_sequence(const Text& t) {
  for (const Byte* p = t.begin(); p < t.end();) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const unsigned n = detail::utf8_sequence(p, t.end());
    if (n == 0) return t.offset(p);
    p += n;
  }
  return SIZE_MAX;
}

// The UTF-8 check of whole blocks finds the first invalid sequence where a
// check sequence by sequence does, wherever in a block the bytes fall.
TEST_P(Reader, Utf8AgreesSequenceBySequence) {
  const std::string pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xed\x9f\xbf",
                                "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\x80", "\xc0\xaf", "\xe0\x9f\x80",
                                "\xed\xa0\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80",
                                "\xff", "\xc3", "\xe2\x82", "\xf0\x9f\x98"};
  std::mt19937_64 rng(7);
  const auto reference = first_bad_sequence;
  for (int round = 0; round < 4000; ++round) {
    // Short texts dense with sequences, and long ones where ASCII runs of
    // whole blocks lie between them (and may cut one off).
    const bool sparse = round % 4 == 0;
    std::string s(sparse ? 200 + rng() % 700 : rng() % 130, 'x');
    // Mostly valid text, with at most one piece that may be invalid.
    for (std::size_t i = 0; i < s.size(); i += 1 + rng() % (sparse ? 400 : 6)) {
      const std::string& piece = pieces[rng() % 7];
      s.replace(i, std::min(piece.size(), s.size() - i), piece.substr(0, s.size() - i));
    }
    if (!s.empty() && rng() % 2) {
      const std::string& piece = pieces[rng() % std::size(pieces)];
      s.insert(rng() % s.size(), piece);
    }
    Text t(s);
    const Byte* bad = find_invalid_utf8(t.begin(), t.end());
    ASSERT_EQ(bad ? t.offset(bad) : SIZE_MAX, reference(t)) << ::testing::PrintToString(s);
  }
  // Every piece ending at or near the end of a block, then a long ASCII run.
  for (const std::string& piece : pieces) {
    for (std::size_t end_at : {60, 63, 64, 65, 127, 128, 129, 191, 192, 256}) {
      for (std::size_t run : {1, 63, 64, 255, 256, 300, 600}) {
        const std::string s = std::string(end_at - piece.size(), 'x') + piece + std::string(run, 'y');
        Text t(s);
        const Byte* bad = find_invalid_utf8(t.begin(), t.end());
        ASSERT_EQ(bad ? t.offset(bad) : SIZE_MAX, reference(t)) << ::testing::PrintToString(s);
      }
    }
  }
}

// Validation checks the UTF-8 of a batch that follows an all-ASCII one at
// the batch's end, and of one that follows non-ASCII text block by block.
// Sequences, valid or not, at the edges of blocks and batches after either
// kind of batch, and cut off at the end of the text, must be found where a
// check sequence by sequence finds them.
TEST_P(Reader, Utf8AcrossBatches) {
  const std::size_t batch = 64 * simd::kIndexBlocks;
  const std::string pieces[] = {"\xc3\xa9", "\xf0\x9f\x98\x80", "\x80", "\xc3", "\xed\xa0\x80",
                                "\xf0\x9f\x98"};
  const std::string base = "{\"k\":\"" + std::string(3 * batch, 'x') + "\"}";
  for (const bool non_ascii_before : {false, true}) {
    for (const std::size_t edge : {batch, 2 * batch, 2 * batch + 64 * 5, base.size()}) {
      for (std::size_t at = edge - 4; at <= edge + 3 && at < base.size(); ++at) {
        for (const std::string& piece : pieces) {
          std::string s = base;
          // A valid sequence in the batch before the edge's.
          if (non_ascii_before) s.replace(edge - batch / 2, 2, "\xc3\xa9");
          s.replace(at, std::min(piece.size(), s.size() - at), piece.substr(0, s.size() - at));
          Text t(s);
          const Lookup check = validate_document(t.begin(), t.end());
          const std::size_t bad = first_bad_sequence(t);
          SCOPED_TRACE(::testing::Message() << "piece " << ::testing::PrintToString(piece) << " at "
                                            << at << (non_ascii_before ? " after non-ASCII" : ""));
          if (bad == SIZE_MAX) {
            // Valid, unless the piece took the place of the closing quote.
            if (at + piece.size() <= base.size() - 2) {
              EXPECT_TRUE(check.found());
            } else if (!check.found()) {
              EXPECT_NE(check.fault.reason, Reason::kInvalidUtf8);
            }
          } else {
            ASSERT_TRUE(check.failed());
            EXPECT_EQ(check.fault.reason, Reason::kInvalidUtf8);
            EXPECT_EQ(t.offset(check.fault.at), bad);
          }
        }
      }
    }
  }
}

std::string level_name(const ::testing::TestParamInfo<Level>& info) {
  return simd::level_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Levels, Reader, ::testing::ValuesIn(simd::kLevels), level_name);

// The searches and masks byte by byte, as the kernels of every level must
// give them.
bool ws_byte(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool stop_byte(Byte c) { return c == '"' || c == '\\' || c < 0x20; }

template <typename Pred>
const Byte* first_byte(const Byte* p, const Byte* end, Pred pred) {
  while (p < end && !pred(*p)) ++p;
  return p;
}

template <typename Pred>
std::uint64_t mask64(const Byte* p, Pred pred) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < 64; ++i) m |= std::uint64_t{pred(p[i])} << i;
  return m;
}

// The kernels of every level against the byte-by-byte searches, on every
// start and length within buffers rich in the bytes they look for.
TEST(Simd, KernelsMatchBytewise) {
  std::mt19937 rng(7);
  const Byte alphabet[] = {' ', '\t', '\n', '\r', '"', '\\', 'a', 0x1F, 0x00, 0x7F, 0x80, 0xC3, 0xFF};
  const auto not_ws = [](Byte c) { return !ws_byte(c); };
  const auto non_ascii = [](Byte c) { return c >= 0x80; };
  for (Level level : simd::kLevels) {
    if (!simd::force_simd_level(level)) continue;
    SCOPED_TRACE(simd::level_name(level));
    const simd::Kernels& k = simd::kernels();
    for (int round = 0; round < 200; ++round) {
      const std::size_t size = rng() % 300;
      // Long runs of one class, so the vector paths see whole blocks of it.
      std::vector<Byte> buf(size);
      const Byte common = alphabet[rng() % sizeof alphabet];
      for (Byte& b : buf) b = rng() % 16 ? common : alphabet[rng() % sizeof alphabet];
      for (std::size_t from = 0; from <= size; ++from) {
        Text t(std::string_view(reinterpret_cast<const char*>(buf.data()) + from, size - from));
        ASSERT_EQ(k.skip_ws(t.begin(), t.end()), first_byte(t.begin(), t.end(), not_ws));
        ASSERT_EQ(k.find_string_stop(t.begin(), t.end()), first_byte(t.begin(), t.end(), stop_byte));
        ASSERT_EQ(k.find_non_ascii(t.begin(), t.end()), first_byte(t.begin(), t.end(), non_ascii));
        if (size - from >= 64) {
          ASSERT_EQ(k.stop_mask64(t.begin()), mask64(t.begin(), stop_byte));
          ASSERT_EQ(k.solid_mask64(t.begin()), mask64(t.begin(), not_ws));
        }
      }
    }
  }
  simd::force_simd_level(simd::best_simd_level());
}

TEST(Simd, LevelsAreChosenAndForced) {
  EXPECT_TRUE(simd::force_simd_level(Level::kScalar));
  EXPECT_EQ(simd::simd_level(), Level::kScalar);
  EXPECT_TRUE(simd::force_simd_level(simd::best_simd_level()));
  EXPECT_EQ(simd::simd_level(), simd::best_simd_level());
#if defined(__x86_64__)
  EXPECT_FALSE(simd::force_simd_level(Level::kNeon));
  EXPECT_EQ(simd::simd_level(), simd::best_simd_level());
#endif
}

}  // namespace
