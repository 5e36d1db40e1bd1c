// Native tests of the edits applied in order: a list that fails, or a text
// that does not validate, costs a bounded number of copies of the document
// whatever the number of edits; names that collide in an unkeyed hash are
// told apart; a new member's spacing, read back over a value known to be
// valid without reading it, is what reading it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "package/apply_edits.h"
#include "package/edit_list.h"
#include "package/member_spacing.h"

namespace {

using namespace pkgdoc;
using json::Byte;
using package::EditStop;

// The packed list as lib/edit.js writes it after its word of flags.
class List {
 public:
  List& set(std::vector<std::string> keys, const std::string& value) {
    return add(0, keys, "\"" + keys.back() + "\"", value);
  }
  List& remove(std::vector<std::string> keys) { return add(1, keys, "", ""); }
  package::EditList view() {
    packed_.clear();
    u32(count_);
    packed_ += body_;
    const auto* p = reinterpret_cast<const Byte*>(packed_.data());
    return {p, p + packed_.size()};
  }

 private:
  List& add(std::uint32_t kind, const std::vector<std::string>& keys, const std::string& quoted,
            const std::string& value) {
    std::string saved;
    saved.swap(packed_);
    u32(kind);
    u32(static_cast<std::uint32_t>(keys.size()));
    for (const std::string& key : keys) text(key);
    if (kind == 0) {
      text(quoted);
      text(value);
    }
    body_ += packed_;
    packed_.swap(saved);
    ++count_;
    return *this;
  }
  void u32(std::uint32_t n) {
    for (int i = 0; i < 4; ++i) packed_ += static_cast<char>(n >> (8 * i) & 0xff);
  }
  void text(const std::string& t) {
    u32(static_cast<std::uint32_t>(t.size()));
    packed_ += t;
  }
  std::string packed_;
  std::string body_;
  std::uint32_t count_ = 0;
};

struct Outcome {
  EditStop stop;
  std::string text;
  std::size_t copies;
};

// Applies the list to `doc`, validated first where `validated`.
Outcome apply(const std::string& doc, List& list, bool validated) {
  const auto* begin = reinterpret_cast<const Byte*>(doc.data());
  const Byte* end = begin + doc.size();
  const Byte* root = nullptr;
  const Byte* root_end = nullptr;
  if (validated) {
    const json::Lookup check = json::validate_document(begin, end);
    EXPECT_TRUE(check.found());
    root = check.value_begin;
    root_end = check.value_end;
  }
  const std::size_t before = package::editing::texts_made();
  package::Edited edited;
  Outcome out;
  out.stop = package::apply_edits(begin, end, root, root_end, list.view(), edited);
  out.copies = package::editing::texts_made() - before;
  if (!out.stop.stopped()) {
    out.text.resize(edited.pieces.size());
    edited.pieces.copy_to(reinterpret_cast<Byte*>(&out.text[0]));
  }
  return out;
}

std::string document(int versions) {
  std::string doc = "{\"name\":\"p\",\"versions\":{";
  for (int i = 0; i < versions; ++i) {
    if (i) doc += ',';
    doc += "\"1.0." + std::to_string(i) + "\":{\"version\":\"1.0." + std::to_string(i) + "\"}";
  }
  return doc + "},\"time\":{}}";
}

TEST(EditOrder, AFailingEditCostsOneCopyWhateverTheCountBeforeIt) {
  const std::string doc = document(2000);
  for (int count : {10, 1000}) {
    List list;
    for (int i = 0; i < count; ++i) list.set({"time", "1.0." + std::to_string(i)}, "\"t\"");
    list.set({"missing", "x"}, "1");
    for (bool validated : {true, false}) {
      const Outcome out = apply(doc, list, validated);
      EXPECT_EQ(out.stop.why, EditStop::Why::kParent);
      EXPECT_EQ(out.stop.index, static_cast<std::uint32_t>(count));
      EXPECT_EQ(out.copies, 1u) << count << " edits before";
    }
  }
}

TEST(EditOrder, AReadingFaultIsFoundInTheTextTheEditsBeforeItLeave) {
  // The name does not decode: the walk cannot read the object, and the
  // edits say which of them reads it.
  const std::string doc = "{\"a\":{\"b\":1},\"c\":{\"\\u12x4\":1}}";
  List list;
  list.set({"a", "b"}, "22").set({"a", "d"}, "3").remove({"c", "e"});
  const Outcome out = apply(doc, list, true);
  ASSERT_EQ(out.stop.why, EditStop::Why::kPosition);
  EXPECT_EQ(out.stop.index, 2u);
  const std::string before(reinterpret_cast<const char*>(out.stop.text_begin),
                           out.stop.text_end - out.stop.text_begin);
  EXPECT_EQ(before, "{\"a\":{\"b\":22,\"d\":3},\"c\":{\"\\u12x4\":1}}");
}

TEST(EditOrder, ATextWithAStrayByteAfterItsValueIsEditedInOnePass) {
  const std::string doc = document(500) + " x";
  List list;
  for (int i = 0; i < 1000; ++i) list.set({"time", "1.0." + std::to_string(i % 500)}, "\"t\"");
  const Outcome out = apply(doc, list, false);
  ASSERT_FALSE(out.stop.stopped());
  EXPECT_EQ(out.copies, 0u);
  EXPECT_EQ(out.text.substr(out.text.size() - 2), " x");
  EXPECT_NE(out.text.find("\"1.0.499\":\"t\"}} x"), std::string::npos);
}

TEST(EditOrder, ATextBrokenInsideItsValueIsEditedInOnePassUpToTheFault) {
  // The root's closing brace is a bracket: the edits into `time`, before
  // it, read nothing past it.
  std::string doc = document(500);
  doc.back() = ']';
  List list;
  for (int i = 0; i < 1000; ++i) list.set({"time", "1.0." + std::to_string(i % 500)}, "\"t\"");
  Outcome out = apply(doc, list, false);
  ASSERT_FALSE(out.stop.stopped());
  EXPECT_EQ(out.copies, 0u);
  EXPECT_EQ(out.text.substr(out.text.size() - 15), "\"1.0.499\":\"t\"}]");
  // An edit that would read past it fails, after one copy.
  list.set({"readme"}, "\"r\"");
  out = apply(doc, list, false);
  EXPECT_EQ(out.stop.why, EditStop::Why::kPosition);
  EXPECT_EQ(out.stop.index, 1000u);
  EXPECT_EQ(out.copies, 1u);
}

// Names whose unkeyed hash (the standard library's) agrees in its low bits,
// as many as a table of twice that size would put in one run.
std::vector<std::string> colliding(std::size_t count, unsigned bits) {
  std::vector<std::string> names;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  for (std::uint64_t i = 0; names.size() < count; ++i) {
    std::string name = "v" + std::to_string(i);
    if ((std::hash<std::string_view>()(name) & mask) == 0) names.push_back(name);
  }
  return names;
}

TEST(EditOrder, CollidingNamesAreToldApart) {
  const std::vector<std::string> names = colliding(600, 11);
  List list;
  // Added, updated through the table (past its first lookups), and deleted.
  for (const std::string& name : names) list.set({"time", name}, "1");
  for (const std::string& name : names) list.set({"time", name}, "2");
  for (std::size_t i = 0; i < names.size(); i += 2) list.remove({"time", names[i]});
  const Outcome out = apply(document(3), list, true);
  ASSERT_FALSE(out.stop.stopped());
  std::string expected = "\"time\":{";
  for (std::size_t i = 1; i < names.size(); i += 2) {
    if (i > 1) expected += ',';
    expected += "\"" + names[i] + "\":2";
  }
  EXPECT_NE(out.text.find(expected + "}}"), std::string::npos);
}

// A random valid JSON value: strings with escaped quotes and backslashes,
// brackets nested, whitespace (line feeds too) between the tokens.
std::string random_value(std::uint32_t& seed, int depth, std::size_t reach) {
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  static const char* const kWs[] = {"", "", " ", "\n", "\r\n  ", "\t"};
  static const char* const kChars[] = {"a", "\\\"", "\\\\", "\\\\\\\"", "\\n", "\\u00e9", ",", ":",
                                       "{", "]", " ", "é"};
  const auto ws = [&] { return std::string(kWs[next(6)]); };
  const std::uint32_t kind = depth > 3 ? next(3) : next(5);
  if (kind == 0) return std::to_string(next(100000)) + (next(2) ? "e+3" : "");
  if (kind == 1) return next(2) ? "true" : "null";
  if (kind == 2) {
    std::string s = "\"";
    const std::size_t n = next(4) == 0 ? reach : next(12);
    while (s.size() < n) s += kChars[next(12)];
    return s + "\"";
  }
  const bool object = kind == 3;
  std::string v(1, object ? '{' : '[');
  const std::uint32_t n = next(5);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i) v += ws() + "," + ws();
    if (object) v += "\"k" + std::to_string(i) + "\\\"\"" + ws() + ":" + ws();
    v += random_value(seed, depth + 1, reach);
  }
  return v + ws() + (object ? '}' : ']');
}

TEST(MemberSpacing, AValidValueSteppedOverAnswersAsReadingIt) {
  // Before the value: a member's name and colon spaced in different ways,
  // and a comma or a line break before the name, or text a reading stops in.
  static const char* const kBefore[] = {"{\"a\":1, \"n\": ", "[1,\"x\"],\n  \"n\" :\t", "\"n\":",
                                        "{\"q\\\"\":2,\"n\\\\\":  ", "x\"n\": ", "\"\": "};
  std::uint32_t seed = 7;
  for (int round = 0; round < 400; ++round) {
    const std::size_t reach = round % 3 == 0 ? 4090 + round % 17 : 300;
    const std::string value = random_value(seed, 0, reach);
    const std::string text = std::string(seed % 5 == 0 ? 4000 : 3, ' ') + kBefore[seed % 6] + value;
    const auto* end = reinterpret_cast<const Byte*>(text.data()) + text.size();
    // Windows from within the value to past the longest, around the floor
    // at either end.
    std::vector<std::size_t> sizes;
    for (std::size_t n = value.size() > 3 ? value.size() - 3 : 1; n <= value.size() + 40; ++n) sizes.push_back(n);
    for (std::size_t n : {std::size_t{511}, std::size_t{512}, package::kMemberSpacingWindow - 1,
                          package::kMemberSpacingWindow, package::kMemberSpacingWindow + 9})
      sizes.push_back(n);
    for (const std::size_t size : sizes) {
      if (size > text.size()) continue;
      for (const bool whole : {false, size == text.size()}) {
        const package::MemberSpacing read = package::member_spacing(end - size, size, whole);
        // The bytes of a value stepped over are not copied in: they are zeros here.
        std::string window = text.substr(text.size() - size);
        if (package::steps_over(size, value.size()))
          std::fill(window.end() - static_cast<long>(value.size()), window.end(), '\0');
        const package::MemberSpacing stepped = package::member_spacing(
            reinterpret_cast<const Byte*>(window.data()), size, whole, value.size());
        const std::string label = text.substr(text.size() - size) + " at " + std::to_string(size);
        ASSERT_EQ(read.found, stepped.found) << label;
        ASSERT_EQ(read.complete, stepped.complete) << label;
        ASSERT_EQ(read.colon, stepped.colon) << label;
        ASSERT_EQ(read.has_comma, stepped.has_comma) << label;
        ASSERT_EQ(read.comma, stepped.comma) << label;
      }
    }
  }
}

}  // namespace
