// Native tests of the skip over validated bytes: it must end every value
// where the reader's checking skip ends it, under every SIMD level, and never
// read outside its input, whatever the bytes (inputs are exact-size heap
// copies, so the sanitizers catch a read past the end).
#include <gtest/gtest.h>

#include "support.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/cursor.h"
#include "json/reader.h"
#include "json/simd.h"
#include "package/walk.h"

namespace {

using pkgdoc::testing::kFixtures;
using pkgdoc::testing::read_fixture;
using pkgdoc::testing::Text;

using namespace pkgdoc;
using json::Byte;
using json::simd::Level;

// The reader's end of the value at p, or nullptr.
const Byte* checked_end(const Byte* p, const Byte* end) {
  json::Fault fault;
  return json::skip_value(p, end, fault);
}

// Offsets of the brackets that open a value in a valid JSON text: those
// outside strings.
std::vector<std::size_t> openings(const Text& t) {
  std::vector<std::size_t> at;
  bool in_string = false;
  for (const Byte* p = t.begin(); p < t.end(); ++p) {
    if (in_string) {
      if (*p == '\\') ++p;
      else if (*p == '"') in_string = false;
    } else if (*p == '"') {
      in_string = true;
    } else if (*p == '{' || *p == '[') {
      at.push_back(t.offset(p));
    }
  }
  return at;
}

class Walk : public ::testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    if (!json::simd::force_simd_level(GetParam())) GTEST_SKIP() << "level not supported here";
  }
  void TearDown() override { json::simd::force_simd_level(json::simd::best_simd_level()); }
};

TEST_P(Walk, EndsEveryContainerOfEveryFixtureWhereTheReaderDoes) {
  for (const char* name : kFixtures) {
    Text t(read_fixture(name));
    std::vector<std::size_t> at = openings(t);
    ASSERT_GT(at.size(), 10u) << name;
    for (std::size_t i : at) {
      const Byte* p = t.begin() + i;
      ASSERT_EQ(t.offset(json::skip_validated_value(p, t.end())), t.offset(checked_end(p, t.end())))
          << name << " at " << i;
    }
  }
}

// Strings whose escapes, quotes and brackets fall on every offset around the
// 64-byte block boundaries.
TEST_P(Walk, EscapesAndStringsAcrossBlockBoundaries) {
  // Each is string content: an odd run of backslashes before a quote.
  const std::string pieces[] = {"\\\"",     "\\\\",   "\\\\\\\"", "\\\\\\\\\\\"", "}", "]",
                                "{",       "[",      "\\u005c",    "\\/",         "\\\\}", "\xc3\xa9"};
  for (std::size_t pad = 0; pad < 200; ++pad) {
    for (const std::string& piece : pieces) {
      for (int repeat : {1, 2, 7}) {
        std::string s = "{\"" + std::string(pad, 'a');
        for (int r = 0; r < repeat; ++r) s += piece;
        s += "\":[\"" + piece + "\",{\"" + piece + "\":\"\"}]}";
        Text t(s);
        ASSERT_NE(checked_end(t.begin(), t.end()), nullptr) << s;
        EXPECT_EQ(json::skip_validated_value(t.begin(), t.end()), t.end()) << s;
      }
    }
  }
}

// Escapes come and go as in readmes: stretches dense with them, then clean
// runs of any length (the skip treats the two differently), with escapes
// falling at every offset of a block after each change, in nested values.
TEST_P(Walk, EscapeHeavyStretchesBetweenCleanRuns) {
  const std::string pieces[] = {"\\n", "\\\"", "\\\\", "\\u00e9", "\\u005c", "\\t", "{", "]", "\xc3\xa9"};
  std::mt19937 rnd(29);
  for (int round = 0; round < 400; ++round) {
    std::string s = "[";
    for (int member = 0, members = 1 + static_cast<int>(rnd() % 6); member < members; ++member) {
      if (member) s += ',';
      s += "{\"a\":\"";
      for (int stretch = 0, stretches = 1 + static_cast<int>(rnd() % 5); stretch < stretches; ++stretch) {
        for (int n = static_cast<int>(rnd() % 40); n > 0; --n) s += pieces[rnd() % std::size(pieces)];
        s += std::string(rnd() % 1200, 'x');
      }
      s += "\",\"b\":[{},[\"\\\\\"]],\"c\":\"" + std::string(rnd() % 600, 'y') + "\\\"\"}";
    }
    s += "]";
    Text t(s);
    ASSERT_EQ(checked_end(t.begin(), t.end()), t.end()) << s;
    for (std::size_t i : openings(t)) {
      const Byte* p = t.begin() + i;
      ASSERT_EQ(t.offset(json::skip_validated_value(p, t.end())), t.offset(checked_end(p, t.end())))
          << "round " << round << " at " << i;
    }
  }
}

TEST_P(Walk, CutValuesEndWithoutAnAnswer) {
  const std::string doc = read_fixture("express");
  // The first manifest (the brace after the versions object's own), cut at
  // every length.
  std::size_t from = doc.find("{", doc.find("{", doc.find("\"versions\"")) + 1);
  Text whole(doc);
  std::size_t to = whole.offset(checked_end(whole.begin() + from, whole.end()));
  ASSERT_GT(to, from);
  const std::string manifest = doc.substr(from, to - from);
  for (std::size_t n = 1; n < manifest.size(); ++n) {
    Text t(manifest.substr(0, n));
    EXPECT_EQ(json::skip_validated_value(t.begin(), t.end()), nullptr) << n;
  }
  Text t(manifest);
  EXPECT_EQ(json::skip_validated_value(t.begin(), t.end()), t.end());
}

// Bytes changed after validation: any answer, but inside the input.
TEST_P(Walk, ArbitraryBytesStayInBounds) {
  std::mt19937 rnd(17);
  const char alphabet[] = "\"\\{}[]a ,:";
  for (int round = 0; round < 20000; ++round) {
    std::string s(1 + rnd() % 300, ' ');
    for (char& c : s) c = alphabet[rnd() % (sizeof alphabet - 1)];
    s[0] = rnd() % 2 ? '{' : '[';
    Text t(s);
    const Byte* e = json::skip_validated_value(t.begin(), t.end());
    if (e) {
      EXPECT_GT(e, t.begin());
      EXPECT_LE(e, t.end());
    }
    package::Value doc{t.begin(), t.end()};
    json::ValidatedCursor walk = json::ValidatedCursor::members(t.begin(), t.end());
    while (walk.next()) {
      EXPECT_LE(walk.value_begin(), t.end());
      if (const Byte* v = walk.value_end()) {
        EXPECT_LE(v, t.end());
      }
    }
    (void)package::find_validated_member(doc, "a");
  }
}

// The walk yields what the reader's member iteration yields.
TEST_P(Walk, MembersMatchTheReader) {
  for (const char* name : kFixtures) {
    Text t(read_fixture(name));
    package::Value doc{t.begin(), t.end()};
    for (const Byte* object : {t.begin(), package::first_member(doc, "versions"),
                               package::first_member(doc, "time")}) {
      ASSERT_NE(object, nullptr) << name;
      json::CheckedCursor expected = json::CheckedCursor::members(object, t.end());
      json::ValidatedCursor walk = json::ValidatedCursor::members(object, t.end());
      std::size_t count = 0;
      while (expected.next()) {
        ASSERT_TRUE(walk.next()) << name << " member " << count;
        EXPECT_EQ(walk.name(), expected.name());
        EXPECT_EQ(walk.value_begin(), expected.value_begin());
        EXPECT_EQ(walk.value_end(), expected.value_end());
        ++count;
      }
      EXPECT_FALSE(walk.next()) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Walk, ::testing::ValuesIn(json::simd::kLevels),
                         [](const ::testing::TestParamInfo<Level>& info) {
                           return std::string(json::simd::level_name(info.param));
                         });

}  // namespace
