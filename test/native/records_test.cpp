// Native tests of the record reader where JavaScript cannot reach: texts that
// were never validated (every Package text was), read with every check on.
// Inputs are exact-size heap copies, so the sanitizers catch a read past the
// end.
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
#include "package/document_records.h"
#include "package/record_reader.h"
#include "package/records.h"
#include "package/walk.h"

namespace {

using pkgdoc::testing::kFixtures;
using pkgdoc::testing::read_fixture;
using pkgdoc::testing::Text;

using namespace pkgdoc;
using json::Byte;

// The base message, before the position part.
std::string base(const std::string& message) {
  std::size_t at = message.find(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// Folds outcome and message into one string: "ok" for a record, otherwise the rendered message
// with its position still on it, so that callers can check reason and position separately.
std::string read_unchecked(std::string_view s) {
  Text t(s);
  package::VersionRecord version;
  std::string error;
  // The last argument turns validated mode off, so the reader has to find every malformed byte
  // itself.
  if (pkgdoc::testing::read_with_message(package::read_version, t.begin(), t.end(), &version, &error, false)) return "ok";
  return error;
}

// Each row pairs a text with the exact reason expected. The position is only required to be
// present, not compared, so a row needs no line or column.
TEST(Records, UncheckedTextsFailWithTheReadersReasons) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing"},
      {"   ", "EOF while parsing"},
      {"{\"name\":\"a\"", "EOF while parsing"},
      {"{\"name\":\"a\",}", "Expected this character to be '\"' or '}'"},
      {"{\"name\" \"a\"}", "Expected this character to be a ':' while parsing"},
      {"{\"name\":\"a\" \"b\":1}", "Expected this character to be either a ',' or a '}' while parsing"},
      {"{\"os\":[\"a\" \"b\"]}", "Expected this character to be either a ',' or a ']' while parsing"},
      {"{\"x\":[1 2]}", "Expected this character to be either a ',' or a ']' while parsing"},
      {"{\"x\":tru}", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {"{\"name\":nul}", "Invalid literal (`true`, `false`, or a `null`) while parsing"},
      {"{\"x\":+1}", "Invalid JSON value"},
      {"{\"dist\":{\"fileCount\":01}}", "Invalid number"},
      {"{\"name\":\"\\q\"}", "Invalid escape chars"},
      {"{\"name\":\"a\tb\"}", "Control character found while parsing a string"},
      {"{\"name\":\"\xff\"}", "Invalid UTF-8 characters in json"},
      {"{\"x\":\"\xc3\"}", "Invalid UTF-8 characters in json"},
      {"{} x", "JSON has non-whitespace trailing characters after the value"},
      {"{}{}", "JSON has non-whitespace trailing characters after the value"},
      {" {} \n", "ok"},
  };
  for (const auto& c : cases) {
    const std::string message = read_unchecked(c.text);
    EXPECT_EQ(base(message), c.message) << c.text;
    // "ok" carries no position; every other result must name one.
    if (message != "ok") {
      EXPECT_NE(message.find(" at line "), std::string::npos) << c.text;
    }
  }
}

// A manifest read in place that is no record fails with the message a read
// of its own text gives, never with an empty fault.
TEST(Records, AManifestInPlaceThatIsNoRecordSaysWhy) {
  for (const char* s : {"", "\"x\"", "1.5", "null", "true"}) {
    Text t(s);
    package::VersionRecord version;
    const Byte* next = nullptr;
    // The in-place read also takes a pointer through which it can report where to go on, and it
    // takes no ReadMode, unlike the read it is compared with below.
    const json::Result in_place = package::read_version_at(t.begin(), t.end(), &version, &next);
    ASSERT_TRUE(in_place.failed()) << s;
    // A failed result whose reason is still kNone would leave render nothing to explain, so
    // failing alone is not enough.
    EXPECT_NE(in_place.fault.reason, json::Reason::kNone) << s;
    package::VersionRecord alone;
    // {true} fills ReadMode's validated flag, so both sides are reads that do not run the checking
    // mode.
    const json::Result own = package::read_version(t.begin(), t.end(), &alone, {true});
    ASSERT_TRUE(own.failed()) << s;
    // Both faults are rendered against the same begin and end, so equal strings mean equal
    // positions as well as equal reasons.
    EXPECT_EQ(json::render(t.begin(), t.end(), in_place.fault),
              json::render(t.begin(), t.end(), own.fault))
        << s;
  }
}

// The value may be a string, an object or an array of exactly two elements taken as type then url:
// ["git","u"] gives "record:git|u", while one or three elements match nothing. A repeated "type"
// key also matches nothing, but a text cut short keeps its own syntax message.
TEST(Records, TheEitherFormRepositoryFitsOrSaysSo) {
  const struct {
    const char* text;
    const char* expected;  // "text:...", "record:type|url", or the base message
  } cases[] = {
      {"\"a\\/b\"", "text:a/b"},
      {"{\"type\":\"git\"}", "record:git|-"},
      {"[\"git\",\"u\"]", "record:git|u"},
      {"{\"url\":\"u\",\"other\":[1]}", "record:-|u"},
      {"5", "data did not match any variant of untagged enum RepositoryRaw"},
      {"true", "data did not match any variant of untagged enum RepositoryRaw"},
      {"{\"type\":1}", "data did not match any variant of untagged enum RepositoryRaw"},
      {"[\"git\"]", "data did not match any variant of untagged enum RepositoryRaw"},
      {"[\"git\",\"u\",\"x\"]", "data did not match any variant of untagged enum RepositoryRaw"},
      {"{\"type\":\"a\",\"type\":\"b\"}", "data did not match any variant of untagged enum RepositoryRaw"},
      {"{\"type\":\"a\"", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    Text t(c.text);
    package::RepositoryRaw out;
    std::string error;
    std::string got;
    // The validated argument is left at its default of false, so the cut-off row is detected by
    // the reader's own checks.
    if (!pkgdoc::testing::read_with_message(package::read_repository_raw, t.begin(), t.end(), &out, &error)) {
      got = base(error);
    } else if (const auto* text = std::get_if<std::string>(&out)) {
      got = "text:" + *text;
    } else {
      const auto& r = std::get<package::Repository>(out);
      // Tells an absent member from a present one: {"type":"git"} has no url and gives
      // "record:git|-". The result is copied into a std::string before scratch goes out of scope,
      // because decoded may return a view into it.
      auto or_dash = [](const std::optional<package::Text>& member) {
        std::string scratch;
        return member ? std::string(member->decoded(scratch)) : std::string("-");
      };
      got = "record:" + or_dash(r.type) + "|" + or_dash(r.url);
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// A manifest of a fixture read both ways: checked from scratch, and as the
// validated text of a Package. Same record, same message.
TEST(Records, CheckedAndValidatedReadsAgreeOnEveryFixtureManifest) {
  for (const char* name : kFixtures) {
    const std::string doc = read_fixture(name);
    Text t(doc);
    package::Value d{t.begin(), json::trim_ws_end(t.begin(), t.end())};
    // The cursor walks pointers into t, so t has to outlive the loop.
    json::ValidatedCursor versions = json::ValidatedCursor::members(package::first_member(d, "versions"), d.end);
    int count = 0;
    while (versions.next()) {
      const Byte* begin = versions.value_begin();
      const Byte* end = versions.value_end();
      // The length below is end minus begin, which has no meaning if the end was not found.
      ASSERT_NE(end, nullptr);
      // A separate copy makes the manifest's last byte the end of the buffer and counts positions
      // from its own start.
      Text manifest(std::string_view(reinterpret_cast<const char*>(begin), end - begin));
      package::VersionRecord a, b;
      std::string ea, eb;
      bool ok_a = pkgdoc::testing::read_with_message(package::read_version, manifest.begin(), manifest.end(), &a, &ea, false);
      bool ok_b = pkgdoc::testing::read_with_message(package::read_version, manifest.begin(), manifest.end(), &b, &eb, true);
      ASSERT_EQ(ok_a, ok_b) << name << " " << versions.name();
      // Both strings stay empty when the reads succeed, so this comparison holds for good
      // manifests too.
      EXPECT_EQ(ea, eb) << name << " " << versions.name();
      ++count;
    }
    // Without this, a walk that yielded nothing would pass with no manifest compared.
    EXPECT_GT(count, 10) << name;
  }
}

// Damaged manifests: any byte changed, removed or cut. The read ends in a
// record or a positioned message, never outside the text; and where the
// damaged text is still well-formed, a validated read says the same.
TEST(Records, DamagedManifestsEndInOrder) {
  const std::string doc = read_fixture("express");
  Text whole(doc);
  package::Value d{whole.begin(), json::trim_ws_end(whole.begin(), whole.end())};
  json::ValidatedCursor versions = json::ValidatedCursor::members(package::first_member(d, "versions"), d.end);
  std::vector<std::string> manifests;
  // At most 40 manifests are copied out, which bounds the setup; the damage below is done to
  // copies of these.
  while (versions.next() && manifests.size() < 40) {
    const Byte* end = versions.value_end();
    ASSERT_NE(end, nullptr);
    manifests.emplace_back(reinterpret_cast<const char*>(versions.value_begin()),
                           end - versions.value_begin());
  }
  // Structural characters, pieces of numbers, literals and escapes, two non-ASCII bytes and a
  // control character: bytes likely to change how the text parses. The draw uses sizeof minus one
  // to leave out the terminating NUL.
  const char bytes[] = "{}[]\",:\\ 0-.eEtfnu\x80\xff\x01";
  // The fixed seed gives the same number sequence on every run, so a failure can be repeated with
  // the same build.
  std::mt19937 rnd(5);
  for (int i = 0; i < 20000; ++i) {
    std::string s = manifests[rnd() % manifests.size()];
    switch (rnd() % 3) {
      case 0: s[rnd() % s.size()] = bytes[rnd() % (sizeof bytes - 1)]; break;
      // Removes one to eight bytes; erase stops at the end of the string when fewer remain.
      case 1: s.erase(rnd() % s.size(), 1 + rnd() % 8); break;
      // The new length runs from zero to one less than the old, so the cut always removes
      // something and may leave an empty text.
      default: s.resize(rnd() % s.size()); break;
    }
    Text t(s);
    package::VersionRecord a;
    std::string error;
    bool ok = pkgdoc::testing::read_with_message(package::read_version, t.begin(), t.end(), &a, &error, false);
    if (!ok) {
      ASSERT_NE(error.find(" at line "), std::string::npos) << s;
    }
    json::Lookup check = json::validate_document(t.begin(), t.end());
    // Validated mode presumes well-formed input, so texts that fail validation get only the
    // unchecked read above.
    if (!check.found()) continue;
    Text value(std::string_view(reinterpret_cast<const char*>(check.value_begin),
                                check.value_end - check.value_begin));
    package::VersionRecord b;
    std::string error_b;
    bool ok_b = pkgdoc::testing::read_with_message(package::read_version, value.begin(), value.end(), &b, &error_b, true);
    // Messages carry positions counted from the start of the text read, so the two reads are
    // comparable only if the value fills the whole text, with no whitespace trimmed from either
    // side.
    if (check.value_begin == t.begin() && check.value_end == t.end()) {
      ASSERT_EQ(ok, ok_b) << s;
      ASSERT_EQ(error, error_b) << s;
    }
  }
}

}  // namespace
