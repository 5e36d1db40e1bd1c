// Guard pages: every prefix of a few documents is placed so that it ends
// exactly where an unreadable page begins (and, again, so that it begins
// where one ends), and every core entry point runs over it under every SIMD
// level. One byte read outside the text is a SIGSEGV, whatever the
// sanitizers see; vector loads that stray are caught too.
#include <gtest/gtest.h>

#include "support.h"
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/edit.h"
#include "json/cursor.h"
#include "json/reader.h"
#include "json/simd.h"
#include "package/diff.h"
#include "package/document.h"
#include "package/getters.h"
#include "package/document_records.h"
#include "package/record_reader.h"
#include "package/records.h"
#include "package/walk.h"

namespace {

using pkgdoc::testing::read_fixture;

using namespace pkgdoc;
using json::Byte;
using json::simd::Level;

// Three pages, the first and the last PROT_NONE. at_end() copies a text to
// end where the last begins; at_start() to begin where the first ends, so
// that a read before the first byte faults too.
class Guarded {
 public:
  Guarded() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<Byte*>(p);
    if (mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base_, 3 * page_);
      base_ = nullptr;
    }
  }
  ~Guarded() {
    if (base_) munmap(base_, 3 * page_);
  }
  bool ok() const { return base_ != nullptr; }
  std::size_t capacity() const { return page_; }
  const Byte* at_end(const std::string& text, std::size_t length) {
    Byte* end = base_ + 2 * page_;
    std::memset(base_ + page_, 'x', page_);  // bytes before the text, which nothing may need
    std::memcpy(end - length, text.data(), length);
    return end - length;
  }
  const Byte* at_start(const std::string& text, std::size_t length) {
    Byte* begin = base_ + page_;
    std::memset(begin, 'x', page_);
    std::memcpy(begin, text.data(), length);
    return begin;
  }

 private:
  std::size_t page_ = 0;
  Byte* base_ = nullptr;
};

// A few documents: escapes of every kind (a \u hiding a quote among them),
// multi-byte UTF-8, numbers, nesting, whitespace runs longer than a vector,
// the record members, and a manifest of a real document.
std::vector<std::string> documents() {
  std::vector<std::string> docs = {
      R"({"name":"p\u00e9","description":"d \"q\" \\ \/ \b\f\n\r\t","readme":"# r\n","dist-tags":{"latest":"1.0.0","beta":"2.0.0-\u0062"},"maintainers":[{"name":"m","email":"e@x"},5,{"url":"u"}],"repository":{"type":"git","url":"git+https://x/y.git"},"time":{"created":"2020","1.0.0":"2021","unpublished":{"time":"t"}},"versions":{"1.0.0":{"name":"p","version":"1.0.0","dist":{"tarball":"t","shasum":"s","fileCount":12,"unpackedSize":4294967295,"signatures":[{"sig":"x","keyid":"k"}],"attestations":{"url":"a","provenance":{"predicateType":"pt"}}},"funding":["f"],"scripts":{"test":"node t"},"_npmUser":{"name":"n"},"_hasShrinkwrap":false,"os":["linux"],"cpu":["x64"],"libc":["glibc"]},"2.0.0-b":["n","2.0.0-b",null,null,null,null,null,null,null,null,null,null]}})",
      "{\n  \"name\" : \"pretty\" ,\n  \"versions\" : {\n    \"0.1.0\" : { \"name\" : \"pretty\" , \"version\" : \"0.1.0\" }\n"
      "                                                                              \n  } ,\n"
      "  \"list\" : [ -0.5e+10 , 1E-2 , 0 , true , false , null , [ ] , { } , \"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\" ]\n}\n",
      R"({"a":"\u00"}","b":"\u\\\\","versions":{"1":{"x":"\u0"}"}},"name":"\ud83d\ude00"})",
      R"(["n","d","r","text",[{"name":"h"}],{"latest":"1"},{"1":"t"},{"1":{}}])",
  };
  // A manifest of a real document, raw: the first of express's that is
  // between one and three kilobytes.
  const std::string express = read_fixture("express");
  const Byte* text = reinterpret_cast<const Byte*>(express.data());
  const std::string_view key = "versions";
  const json::Lookup versions = json::lookup(text, text + express.size(), &key, 1, false);
  if (versions.outcome == json::Lookup::Outcome::kFound) {
    json::CheckedCursor members = json::CheckedCursor::members(versions.value_begin, versions.value_end);
    while (members.next()) {
      const auto size = static_cast<std::size_t>(members.value_end() - members.value_begin());
      if (size < 1000 || size > 3000) continue;
      docs.emplace_back(reinterpret_cast<const char*>(members.value_begin()), size);
      break;
    }
  }
  return docs;
}

std::vector<Level> levels() {
  std::vector<Level> all;
  for (Level l : json::simd::kLevels)
    if (json::simd::level_supported(l)) all.push_back(l);
  return all;
}

// Sums results so that nothing is optimised away.
struct Sink {
  std::size_t n = 0;
  void add(const void* p) { n += reinterpret_cast<std::uintptr_t>(p) & 1; }
  void add(std::size_t v) { n += v & 1; }
};

void reader_calls(const Byte* begin, const Byte* end, Sink& sink) {
  const json::Lookup doc = json::validate_document(begin, end);
  sink.add(doc.found());
  if (!doc.found()) sink.add(json::render(begin, end, doc.fault).size());
  sink.add(json::find_invalid_utf8(begin, end));
  sink.add(json::skip_ws(begin, end));
  // Starting places for the calls that start anywhere: all of them in a
  // short text; in a long one those near either end and a stride between
  // (a read past the end starts near it, or runs there from the start).
  const std::size_t length = static_cast<std::size_t>(end - begin);
  auto starts = [&](const Byte* p) {
    const std::size_t i = static_cast<std::size_t>(p - begin);
    return length <= 300 || i < 64 || length - i <= 96 || i % 7 == 0;
  };
  const json::simd::Kernels& k = json::simd::kernels();
  for (const Byte* p = begin; p <= end; ++p) {
    if (!starts(p)) continue;
    sink.add(k.skip_ws(p, end));
    sink.add(k.find_string_stop(p, end));
    sink.add(k.find_non_ascii(p, end));
  }
  // Every value start, every string.
  for (const Byte* p = begin; p < end; ++p) {
    if (!starts(p)) continue;
    json::Fault fault;
    const Byte* e = json::skip_value(p, end, fault);
    sink.add(e);
    if (e) {
      sink.add(json::describe_value(p, e).size());
      sink.add(json::trim_ws_end(p, e));
    }
    if (*p == '"') {
      bool escaped = false;
      const Byte* s = json::skip_string(p, end, fault, escaped);
      if (s) {
        std::string scratch;
        std::string_view text;
        sink.add(json::string_text(p, s, scratch, text));
        std::string out;
        sink.add(static_cast<std::size_t>(json::decode_string(p, s, out)));
      }
    }
    sink.add(json::position_part(begin, end, p).size());
  }
  sink.add(json::position_part(begin, end, end).size());
  const std::string_view paths[][3] = {{"versions", "1.0.0", "dist"}, {"name", "x", ""}, {"a", "b", "c"},
                                       {"time", "unpublished", ""}, {"1", "x", ""}};
  for (const auto& path : paths) {
    for (std::size_t n = 0; n <= 3; ++n) {
      for (bool utf8 : {false, true}) {
        const json::Lookup r = json::lookup(begin, end, path, n, utf8);
        sink.add(r.value_end);
        if (r.outcome == json::Lookup::Outcome::kFailed) sink.add(json::render(begin, end, r.fault).size());
      }
      if (n == 0) continue;
      const json::SetPosition set = json::set_position(begin, end, path, n);
      sink.add(set.span.end);
      if (set.failed()) sink.add(json::render(begin, end, set.fault).size());
      const json::DeletePosition cut = json::delete_position(begin, end, path, n);
      sink.add(cut.span.end);
      if (cut.failed()) sink.add(json::render(begin, end, cut.fault).size());
    }
  }
  // Members of every object in the text.
  for (const Byte* p = begin; p < end; ++p) {
    if (*p != '{') continue;
    json::CheckedCursor members = json::CheckedCursor::members(p, end);
    while (members.next()) sink.add(members.value_end());
    if (members.failed()) sink.add(json::render(begin, end, members.fault()).size());
    json::ValidatedCursor walk = json::ValidatedCursor::members(p, end);
    while (walk.next()) sink.add(walk.value_end());
    sink.add(json::skip_validated_value(p, end));
  }
}

void package_calls(const Byte* begin, const Byte* end, Sink& sink) {
  for (bool validated : {false, true}) {
    std::string error;
    package::VersionRecord version;
    sink.add(pkgdoc::testing::read_with_message(package::read_version, begin, end, &version, &error, validated));
    package::Human human;
    sink.add(pkgdoc::testing::read_with_message(package::read_human, begin, end, &human, &error, validated));
    package::Repository repository;
    sink.add(pkgdoc::testing::read_with_message(package::read_repository, begin, end, &repository, &error, validated));
    package::RepositoryRaw raw;
    sink.add(pkgdoc::testing::read_with_message(package::read_repository_raw, begin, end, &raw, &error, validated));
    package::MetaInfoRaw info;
    sink.add(pkgdoc::testing::read_with_message(package::read_meta_info, begin, end, &info, &error, validated));
    sink.add(error.size());
  }
  // As a Package's members read: the bytes from the first to the last solid
  // byte, whether or not they were valid.
  const Byte* first = json::skip_ws(begin, end);
  if (first == end) return;
  const package::Value doc{first, json::trim_ws_end(first, end)};
  for (const char* key : {"name", "readme", "versions", "dist-tags", "time", "maintainers", "repository"}) {
    sink.add(package::find_validated_member(doc, key).value_end);
    sink.add(package::first_member(doc, key));
    std::string scratch;
    std::string_view text;
    sink.add(package::member_text(doc, key, scratch, text).found());
    package::TextMap map;
    sink.add(package::member_text_map(doc, key, map).found());
    sink.add(package::member_position(doc, key).value_end);
  }
  sink.add(package::is_unpublished(doc));
  const std::string_view path[] = {"versions", "1.0.0"};
  sink.add(package::position_at(doc, path, 2).value_end);
  const std::string_view given[] = {"1.0.0", "0.0.0"};
  package::VersionDiff diff;
  package::diff_versions(doc, given, 2, diff);
  sink.add(diff.added.size());
  std::vector<package::Human> humans;
  sink.add(package::document_maintainers(doc, &humans).found());
  package::RepositoryRaw repository;
  sink.add(package::document_repository(doc, &repository).found());
  package::OrderedMap<package::VersionRecord> versions;
  std::string error;
  sink.add(pkgdoc::testing::versions_with_message(doc, &versions, &error));
  package::VersionRecord latest;
  sink.add(package::document_latest_version(doc, &latest).found());
  const std::size_t length = static_cast<std::size_t>(doc.end - doc.begin);
  for (const Byte* p = doc.begin; p < doc.end; ++p) {
    const std::size_t i = static_cast<std::size_t>(p - doc.begin);
    if (length <= 300 || length - i <= 96 || i % 7 == 0) sink.add(json::skip_validated_value(p, doc.end));
  }
}

class GuardPages : public ::testing::TestWithParam<Level> {};

TEST_P(GuardPages, EveryPrefixBetweenUnreadablePages) {
  ASSERT_TRUE(json::simd::force_simd_level(GetParam()));
  Guarded guard;
  ASSERT_TRUE(guard.ok());
  Sink sink;
  std::size_t placed = 0;
  for (const std::string& doc : documents()) {
    ASSERT_LE(doc.size(), guard.capacity());
    for (std::size_t length = 0; length <= doc.size(); ++length) {
      for (bool before_guard : {true, false}) {
        const Byte* begin = before_guard ? guard.at_end(doc, length) : guard.at_start(doc, length);
        const Byte* end = begin + length;
        reader_calls(begin, end, sink);
        package_calls(begin, end, sink);
        ++placed;
      }
    }
  }
  EXPECT_GT(placed, documents().size());
  EXPECT_GE(sink.n, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, GuardPages, ::testing::ValuesIn(levels()),
                         [](const ::testing::TestParamInfo<Level>& info) {
                           return std::string(json::simd::level_name(info.param));
                         });

}  // namespace
