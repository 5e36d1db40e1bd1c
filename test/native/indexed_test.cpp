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
    ASSERT_EQ(from_index.versions.size(), built.versions.size()) << name;
    for (std::size_t i = 0; i < built.versions.size(); ++i) {
      EXPECT_EQ(from_index.versions.key(i), built.versions.key(i));
      EXPECT_EQ(from_index.versions.value(i).begin, built.versions.value(i).begin);
      EXPECT_EQ(from_index.versions.value(i).end, built.versions.value(i).end);
    }
    EXPECT_EQ(from_index.time.size(), built.time.size()) << name;
    EXPECT_EQ(from_index.doc.dist_tags.begin, built.doc.dist_tags.begin) << name;
    EXPECT_EQ(from_index.doc.versions.end, built.doc.versions.end) << name;
    for (const auto& r : view.versions) EXPECT_TRUE(package::record_holds(r, form.begin())) << name;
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

}  // namespace
