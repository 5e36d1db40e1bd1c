// Native tests of the indexed form's index: the checksum against XXH64's
// published values, the index read back as written over every fixture, and
// every flipped bit and cut of a small index refused before anything in it
// is used (inputs are exact-size heap copies, so the sanitizers catch a read
// outside them).
#include <gtest/gtest.h>

#include "support.h"

#include <cstring>
#include <string>

#include "json/reader.h"
#include "package/indexed.h"
#include "package/pick.h"

namespace {

using namespace pkgdoc;
using json::Byte;
using pkgdoc::testing::kFixtures;
using pkgdoc::testing::read_fixture;
using pkgdoc::testing::Text;

const Byte* bytes(const std::string& s) { return reinterpret_cast<const Byte*>(s.data()); }

// The indexed form of `json`, or "" when it is not a document.
std::string indexed(const std::string& json) {
  const json::Lookup check = json::validate_document(bytes(json), bytes(json) + json.size());
  if (!check.found()) return "";
  std::string out = json;
  EXPECT_EQ(nullptr, package::write_index(bytes(json), json.size(), {check.value_begin, check.value_end}, out));
  return out;
}

// Reads the footer and index of `form`; null or what is wrong.
const char* read(const Text& form, package::IndexView* view) {
  package::Footer footer;
  const std::size_t size = static_cast<std::size_t>(form.end() - form.begin());
  const Byte* tail = size >= package::kFooterSize ? form.begin() + size - package::kFooterSize : form.begin();
  if (const char* why = package::read_footer(tail, size, &footer)) return why;
  if (const char* why = package::read_index(form.begin() + footer.section_size, footer, view)) return why;
  if (footer.flags & package::kUnlistedMembers) return nullptr;
  return package::members_hold(*view, form.begin()) ? nullptr : "moved";
}

TEST(Indexed, ChecksumIsXxh64) {
  const std::pair<const char*, std::uint64_t> vectors[] = {
      {"", 0xef46db3751d8e999ULL},
      {"a", 0xd24ec4f1a98c6e5bULL},
      {"abc", 0x44bc2cf5ad770999ULL},
      {"Nobody inspects the spammish repetition", 0xfbcea83c8a378bf1ULL},
  };
  for (const auto& [text, hash] : vectors)
    EXPECT_EQ(package::xxh64(reinterpret_cast<const Byte*>(text), std::strlen(text)), hash) << text;
}

// Every fixture: the index read back gives the pick index a pick builds.
TEST(Indexed, ReadsBackWhatAPickReads) {
  for (const char* name : kFixtures) {
    const std::string json = read_fixture(name);
    const Text form(indexed(json));
    package::IndexView view;
    ASSERT_EQ(read(form, &view), nullptr) << name;
    package::PickIndex from_index, built;
    ASSERT_EQ(package::pick_index_of(view, form.begin(), &from_index), nullptr) << name;
    built.build({form.begin() + view.doc_begin, form.begin() + view.doc_end});
    ASSERT_EQ(from_index.version_count(), built.version_count()) << name;
    package::Entries time;  // the time entries as a map finds them
    if (package::truthy(built.doc.time)) time.read(built.doc.time);
    for (std::size_t i = 0; i < built.version_count(); ++i) {
      const std::string_view key = built.version_key(i);
      EXPECT_EQ(from_index.version_key(i), key);
      EXPECT_EQ(from_index.version_value(i).begin, built.version_value(i).begin);
      EXPECT_EQ(from_index.version_value(i).end, built.version_value(i).end);
      // Found by key, and its time through its own record, as the hashed lists find them.
      EXPECT_EQ(from_index.find_version(key).begin, built.versions.find(key).begin) << key;
      EXPECT_EQ(from_index.time_entry_of(i).begin, time.find(key).begin) << key;
    }
    // By key: the built index walks the time for the first lookups, then maps it.
    for (std::size_t i = 0; i < time.size(); ++i) {
      EXPECT_EQ(from_index.time_entry(time.key(i)).end, time.value(i).end) << name;
      EXPECT_EQ(built.time_entry(time.key(i)).end, time.value(i).end) << name;
    }
    EXPECT_FALSE(from_index.find_version("nope").present());
    EXPECT_TRUE(view.unique()) << name;
    EXPECT_EQ(view.time_count, time.size()) << name;
    EXPECT_EQ(from_index.doc.dist_tags.begin, built.doc.dist_tags.begin) << name;
    EXPECT_EQ(from_index.doc.versions.end, built.doc.versions.end) << name;
    for (const auto& r : view.versions) EXPECT_TRUE(package::record_holds(view, r)) << name;
  }
}

// A flipped bit anywhere after the document, and a cut anywhere, is refused
// (but the one that sets the flag for a whole check).
TEST(Indexed, DamagedIndexesAreRefused) {
  const std::string json =
      " {\"name\":\"a\",\"versions\":{\"1.0.0\":{\"v\":1},\"\\u0032.0.0\":{},\"1.0.0\":[]},"
      "\"time\":{\"1.0.0\":\"t\",\"x\":\"y\"},\"versions\":{\"3.0.0\":{}}} ";
  const std::string form = indexed(json);
  {
    package::IndexView view;
    ASSERT_EQ(read(Text(form), &view), nullptr);
  }
  const std::size_t flags = form.size() - package::kFooterSize + 20;
  for (std::size_t at = json.size(); at < form.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      // Setting the flag asks for the whole document to be checked instead.
      if (at == flags && bit == 0) continue;
      std::string damaged = form;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      package::IndexView view;
      EXPECT_NE(read(Text(damaged), &view), nullptr) << "byte " << at << " bit " << bit;
    }
  }
  for (std::size_t size = 0; size < form.size(); ++size) {
    package::IndexView view;
    EXPECT_NE(read(Text(form.substr(0, size)), &view), nullptr) << "cut at " << size;
  }
}

// An index that passes its checksum but lists a version key twice (its
// text changed and the checksum made again): lookups of that key, and the
// check before every key is listed, notice it, whether the list is scanned
// or hashed.
TEST(Indexed, KeysListedTwiceAreNoticed) {
  for (int count : {2, 20}) {
    std::string json = "{\"versions\":{";
    for (int i = 0; i < count; ++i) json += (i ? ",\"1.0." : "\"1.0.") + std::to_string(10 + i) + "\":{}";
    json += "},\"time\":{\"1.0.10\":\"2020-01-01T00:00:00Z\"}}";
    std::string form = indexed(json);
    const std::string last = "1.0." + std::to_string(10 + count - 1);
    const std::size_t footer = form.size() - package::kFooterSize;
    const std::size_t text = form.rfind(last, footer);
    ASSERT_NE(text, std::string::npos);
    form.replace(text, last.size(), "1.0.10");
    const std::uint32_t index_size = static_cast<std::uint32_t>(footer - json.size());
    const std::uint64_t sum = package::xxh64(bytes(form) + json.size(), index_size);
    for (int i = 0; i < 8; ++i) form[footer + 24 + i] = static_cast<char>((sum >> (8 * i)) & 0xff);
    // A view reads its key texts in the bytes, which outlive it.
    const Text held(form);
    package::IndexView view;
    ASSERT_EQ(read(held, &view), nullptr) << count;
    EXPECT_FALSE(view.unique()) << count;
    package::IndexView again;
    ASSERT_EQ(read(held, &again), nullptr);
    for (int i = 0; i < 8; ++i) (void)again.find_version("1.0.11");  // until it is hashed
    EXPECT_FALSE(again.repeated()) << count;
    EXPECT_NE(again.find_version("1.0.10"), package::IndexView::npos);
    EXPECT_TRUE(again.repeated()) << count;
  }
}

}  // namespace
