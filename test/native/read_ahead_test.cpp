// Manifests read ahead, the walk of diff([]) and the summary of
// getMetaInfo() on a thread of their own against the same read in line,
// built with ThreadSanitizer: every batch handed over, the failures, and a
// consumer that stops early.
#include <gtest/gtest.h>

#include "support.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "package/diff.h"
#include "package/document_records.h"
#include "package/record_reader.h"

namespace {

using namespace pkgdoc;
using pkgdoc::testing::kFixtures;
using pkgdoc::testing::read_fixture;
using pkgdoc::testing::Text;
using json::Byte;

// What a consumer sees of one manifest: its key, its texts' places and
// numbers, and the sizes of its lists.
std::string describe(std::string_view key, const package::Version& v, const Byte* base) {
  // Places are offsets from base, the start of the document, so two reads of the same bytes give
  // the same line. A missing text is written as -, and a missing list as 99, which keeps it apart
  // from an empty one, written as 0.
  std::string out(key);
  auto text = [&](const std::optional<package::Text>& t) {
    out += t ? " " + std::to_string(reinterpret_cast<const Byte*>(t->quote) - base) + "+" +
                   std::to_string(t->length) + "#" + std::to_string(t->id)
             : " -";
  };
  text(v.name);
  text(v.version);
  text(v.description);
  out += " " + std::to_string(v.scripts ? v.scripts->size() : 99);
  out += " " + std::to_string(v.maintainers ? v.maintainers->size() : 99);
  return out;
}

// On failure manifests stays empty and only error is set, so two outcomes compare equal whatever
// was read before the fault.
struct Outcome {
  std::vector<std::string> manifests;  // last-wins, in first-key order
  std::string error;
};

Outcome in_line(const package::Document& doc) {
  Outcome out;
  package::Manifests m;
  json::Fault fault;
  package::TextIds ids(doc.begin);
  if (!package::document_versions(doc, &m, &fault, &ids)) {
    out.error = json::render(doc.begin, doc.end, fault);
    return out;
  }
  for (std::size_t i = 0; i < m.size(); ++i) out.manifests.push_back(describe(m.key(i), m[i], doc.begin));
  return out;
}

// Reduces the stream to what setting its manifests in order gives.
Outcome ahead(const package::Document& doc) {
  Outcome out;
  package::ManifestStream stream;
  EXPECT_TRUE(stream.start(doc));
  std::vector<std::string> keys;
  // next() returns null at the end of the stream; outcome() and fault() are asked only after that.
  while (package::ManifestStream::Batch* batch = stream.next()) {
    for (std::uint32_t i = 0; i < batch->count; ++i) {
      const std::string key(batch->key(i));
      std::string line = describe(key, batch->items[i], doc.begin);
      // A key seen before has its line replaced where it first stood, so a, b, a gives the second
      // a followed by b.
      std::size_t at = 0;
      while (at < keys.size() && keys[at] != key) ++at;
      if (at == keys.size()) {
        keys.push_back(key);
        out.manifests.push_back(line);
      } else {
        out.manifests[at] = line;
      }
    }
    stream.done(batch);
  }
  if (stream.outcome() == package::ManifestStream::Outcome::kFailed)
    out.error = json::render(doc.begin, doc.end, stream.fault());
  // Batches ahead of the fault have already been collected, whereas the in-line read reports no
  // manifests on failure, so they are dropped before comparing.
  if (!out.error.empty()) out.manifests.clear();
  return out;
}

// Builds count manifests. With duplicate_every = 5, member 4 repeats the key 1.0.2 and member 14
// the key 1.0.7. failing is the index of a manifest whose name is a number; -1 or an index past
// the last means none.
std::string generated(int count, int duplicate_every, int failing) {
  std::string s = R"({"name":"g","versions":{)";
  for (int i = 0; i < count; ++i) {
    const int key = duplicate_every && i % duplicate_every == duplicate_every - 1 ? i / 2 : i;
    if (i) s += ',';
    s += "\"1.0." + std::to_string(key) + (i % 7 == 3 ? "\\u0041" : "") + "\":";
    if (i == failing) {
      s += R"({"name":5})";
      continue;
    }
    s += R"({"name":"g","version":"1.0.)" + std::to_string(key) +
         R"(","description":"d)" + std::to_string(i % 3) + R"(","scripts":{"t":"x","u":"y"},)" +
         R"("maintainers":[{"name":"m"}],"other":[1,{"a":"b"}]})";
  }
  return s + "}}";
}

void expect_same(const std::string& text, const std::string& label) {
  Text bytes(text);
  const package::Document doc{bytes.begin(), bytes.end()};
  const Outcome a = in_line(doc), b = ahead(doc);
  EXPECT_EQ(a.error, b.error) << label;
  EXPECT_EQ(a.manifests, b.manifests) << label;
}

TEST(ReadAhead, HandsOverWhatTheInLineReadGives) {
  for (const char* name : kFixtures) expect_same(read_fixture(name), name);
  for (int count : {0, 1, 3, 4, 5, 35, 36, 37, 200})
    for (int duplicate_every : {0, 5})
      for (int failing : {-1, 0, 3, 4, 36, count - 1})
        expect_same(generated(count, duplicate_every, failing),
                    std::to_string(count) + "/" + std::to_string(duplicate_every) + "/" +
                        std::to_string(failing));
  expect_same(R"({"versions":[]})", "an array");
  expect_same(R"({"name":"x"})", "no versions");
}

// Takes a few batches, gives some back, and lets the stream go with the
// reader still reading.
template <class Stream>
void stop_early(const package::Document& doc) {
  for (int taken : {0, 1, 2, 10}) {
    // The stream lives for one pass, so its destructor runs while the reader may still be at work;
    // the document's bytes belong to the caller and outlive it.
    Stream stream;
    ASSERT_TRUE(stream.start(doc));
    for (int i = 0; i < taken; ++i) {
      typename Stream::Batch* batch = stream.next();
      ASSERT_NE(batch, nullptr);
      // Batches 0, 3, 6 and 9 are kept and the rest given back, so the destructor meets both
      // kinds.
      if (i % 3) stream.done(batch);  // the others are freed with the stream
    }
  }
}

TEST(ReadAhead, AConsumerThatStopsEarlyStopsTheReader) {
  const std::string text = generated(3000, 0, -1);
  Text bytes(text);
  const package::Document doc{bytes.begin(), bytes.end()};
  stop_early<package::ManifestStream>(doc);
  stop_early<package::VersionStream>(doc);
  stop_early<package::MetaInfoStream>(doc);
}

// diff([]) in line, and as the stream hands it over: every member with its
// span in document order, then the diff worked out on the walk's thread.
std::string entry(std::string_view name, json::Span span) {
  return std::string(name) + " " + std::to_string(span.start) + "-" + std::to_string(span.end);
}

std::vector<std::string> added(const package::VersionDiff& diff) {
  std::vector<std::string> out;
  for (const auto& [name, span] : diff.added) out.push_back(entry(name, span));
  return out;
}

void expect_same_walk(const std::string& text, const std::string& label) {
  Text bytes(text);
  const package::Document doc{bytes.begin(), bytes.end()};
  package::VersionDiff in_line;
  package::diff_versions(doc, nullptr, 0, in_line);
  // No known versions are passed, so every member counts as added and removed must stay empty.
  const std::vector<std::string> expected = added(in_line);
  package::VersionStream stream;
  ASSERT_TRUE(stream.start(doc));
  // A repeated key is handed over each time it occurs, so this list can be longer than the diff;
  // its order and spans are then not compared.
  std::vector<std::string> handed;
  while (package::VersionStream::Batch* batch = stream.next()) {
    for (std::uint32_t i = 0; i < batch->count; ++i) handed.push_back(entry(batch->name(i), batch->spans[i]));
    stream.done(batch);
  }
  ASSERT_TRUE(stream.complete()) << label;
  EXPECT_EQ(added(stream.diff()), expected) << label;
  EXPECT_TRUE(stream.diff().removed.empty()) << label;
  // Without repeats the members handed over are the diff itself.
  if (handed.size() == expected.size()) EXPECT_EQ(handed, expected) << label;
}

TEST(ReadAhead, TheDiffWalkHandsOverEveryMember) {
  for (const char* name : kFixtures) expect_same_walk(read_fixture(name), name);
  for (int count : {0, 1, 7, 8, 9, 71, 72, 73, 300})
    for (int duplicate_every : {0, 5})
      expect_same_walk(generated(count, duplicate_every, -1),
                       std::to_string(count) + "/" + std::to_string(duplicate_every));
  expect_same_walk(R"({"versions":[]})", "an array");
  expect_same_walk(R"({"name":"x"})", "no versions");
  // Both outer closing braces are missing: the walk has to stop at the end of the text and still
  // count as complete.
  expect_same_walk(R"({"versions":{"a":{},"b":{})", "cut short");
}

// The summary as the stream gives it (the keys handed over, then what it
// read) against read_meta_info in line.
void expect_same_summary(const std::string& text, const std::string& label) {
  Text bytes(text);
  const package::Document doc{bytes.begin(), bytes.end()};
  package::MetaInfoRaw in_line;
  json::Fault fault;
  std::string error;
  if (!package::read_meta_info(doc.begin, doc.end, &in_line, &fault, true))
    error = json::render(doc.begin, doc.end, fault);
  package::MetaInfoStream stream;
  ASSERT_TRUE(stream.start(doc));
  std::vector<std::string> handed;
  while (package::MetaInfoStream::Batch* batch = stream.next()) {
    for (std::uint32_t i = 0; i < batch->count; ++i) handed.emplace_back(batch->name(i));
    stream.done(batch);
  }
  // Keys may have been handed over before the fault was met, so on failure only the outcome and
  // the message are compared.
  if (!error.empty()) {
    ASSERT_EQ(stream.outcome(), package::MetaInfoStream::Outcome::kFailed) << label;
    EXPECT_EQ(json::render(doc.begin, doc.end, stream.fault()), error) << label;
    return;
  }
  ASSERT_EQ(stream.outcome(), package::MetaInfoStream::Outcome::kRead) << label;
  const package::MetaInfoRaw& info = stream.info();
  std::vector<std::string> keys, expected;
  for (std::size_t i = 0; i < info.versions.size(); ++i) keys.emplace_back(info.versions[i]);
  for (std::size_t i = 0; i < in_line.versions.size(); ++i) expected.emplace_back(in_line.versions[i]);
  EXPECT_EQ(keys, expected) << label;
  // The batches and the finished summary are checked against one list, so they must also agree on
  // how a repeated key is listed.
  EXPECT_EQ(handed, expected) << label;
  EXPECT_EQ(info.time.entries.has_value(), in_line.time.entries.has_value()) << label;
  // Both optionals are tested again because the EXPECT above does not stop the function when only
  // one of them is set.
  if (info.time.entries && in_line.time.entries)
    EXPECT_EQ(info.time.entries->size(), in_line.time.entries->size()) << label;
  EXPECT_EQ(info.name.has_value(), in_line.name.has_value()) << label;
}

TEST(ReadAhead, TheSummaryHandsOverEveryVersionKey) {
  for (const char* name : kFixtures) expect_same_summary(read_fixture(name), name);
  for (int count : {0, 1, 8, 9, 72, 73, 300})
    for (int duplicate_every : {0, 5})
      expect_same_summary(generated(count, duplicate_every, -1),
                          std::to_string(count) + "/" + std::to_string(duplicate_every));
  expect_same_summary(R"({"versions":[]})", "an array");
  expect_same_summary(R"({"name":5,"versions":{"a":{}}})", "a name that is not a string");
  expect_same_summary(R"({"versions":{"a":{},"b":{}},"time":[1]})", "a time that is not an object");
  expect_same_summary(R"({"name":"x"})", "no versions");
}

// The overload with two arguments calls the one with three, defined after it; without this
// declaration the call would not compile.
void expect_parts_add_up(const std::string& text, const std::string& label, bool own_thread);

// The summary read in two parts, cut after `versions`, on two threads: the
// members before the cut with the version keys handed over, and those after
// it with the entries of `time` handed over. Where the whole read succeeds
// the parts add up to it (no key in both, every entry handed over, the later
// of a repeated one kept); where it fails, a part fails or both met a key.
// Without a core to spare, the part after the cut is read on the calling
// thread first, with the same batches.
void expect_parts_add_up(const std::string& text, const std::string& label) {
  for (bool own_thread : {true, false}) expect_parts_add_up(text, label, own_thread);
}

void expect_parts_add_up(const std::string& text, const std::string& label, bool own_thread) {
  Text bytes(text);
  const package::Document doc{bytes.begin(), bytes.end()};
  // The cut is the comma after versions, so each text passed here needs a further member behind
  // it; otherwise there is nothing to split.
  const Byte* cut = json::comma_after_last_member(doc.begin, doc.end, "versions", text.size());
  ASSERT_NE(cut, nullptr) << label;
  package::MetaInfoRaw whole;
  json::Fault fault;
  const bool read = package::read_meta_info(doc.begin, doc.end, &whole, &fault, true);
  package::MetaInfoStream head;
  package::MetaInfoTail tail;
  ASSERT_TRUE(head.start(doc, cut) && tail.start(doc, cut, own_thread)) << label;
  std::vector<std::string> keys;
  while (package::MetaInfoStream::Batch* batch = head.next()) {
    for (std::uint32_t i = 0; i < batch->count; ++i) keys.emplace_back(batch->name(i));
    head.done(batch);
  }
  package::TextMap entries;  // folded as the caller sets them
  std::string scratch;
  for (bool finished = false; !finished;) {
    // finished() is read before the batches are drained. Once it gives true, one more drain takes
    // whatever was left; asked after the drain, a batch handed over between the two calls would be
    // lost.
    finished = tail.finished();
    while (package::MetaInfoTail::Batch* batch = tail.next_ready()) {
      for (std::uint32_t i = 0; i < batch->count; ++i) {
        std::string_view value;
        // Batches carry a value as offsets into the document, quotes and escapes included, and it
        // is decoded here, on the consumer's side.
        const json::Span span = batch->spans[i];
        ASSERT_TRUE(json::string_text(doc.begin + span.start, doc.begin + span.end, scratch, value));
        entries.put(batch->name(i), value);
      }
      tail.done(batch);
    }
  }
  // seen() is a bit set of the keys a part met; a bit in both means a key on either side of the
  // cut, which the parts cannot settle by themselves and which counts as a failure.
  const bool parts = head.outcome() == package::ReadOutcome::kRead && tail.read() &&
                     !(head.seen() & tail.seen());
  ASSERT_EQ(parts, read) << label;
  if (!read) return;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < whole.versions.size(); ++i) expected.emplace_back(whole.versions[i]);
  EXPECT_EQ(keys, expected) << label;
  const package::MetaInfoRaw& before = head.info();
  const package::MetaInfoRaw& after = tail.info();
  // At most one part holds time here, since a key met by both has been ruled out above.
  const auto& time = before.time.entries ? before.time.entries : after.time.entries;
  ASSERT_EQ(time.has_value(), whole.time.entries.has_value()) << label;
  EXPECT_EQ(before.time.unpublished || after.time.unpublished, whole.time.unpublished) << label;
  const auto listed = [](const package::TextMap& map) {
    std::vector<std::string> out;
    for (const auto& e : map.entries()) out.push_back(std::string(map.key(e)) + "=" + std::string(map.value(e)));
    return out;
  };
  if (whole.time.entries) {
    EXPECT_EQ(listed(*time), listed(*whole.time.entries)) << label;
    // Entries of time are handed over only by the part after the cut, so where time came before
    // versions the folded map stays empty and is not compared.
    if (after.time.entries) EXPECT_EQ(listed(entries), listed(*whole.time.entries)) << label;
  }
  const auto present = [](const package::MetaInfoRaw& m) {
    // Writes one letter for each member present, so a name and a readme give nr.
    return std::string() + (m.name ? "n" : "") + (m.description ? "d" : "") + (m.readme ? "r" : "") +
           (m.repository ? "p" : "") + (m.maintainers ? "m" : "") + (m.distTags ? "t" : "");
  };
  // The letters come in part order, not in the order of the whole, hence the sort: rm and n become
  // mnr, as does nrm. A member found in both parts would leave its letter twice and fail.
  std::string merged = present(before) + present(after);
  std::sort(merged.begin(), merged.end());
  std::string all = present(whole);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(merged, all) << label;
}

TEST(ReadAhead, TheSummaryReadInTwoPartsAddsUpToTheWhole) {
  for (const char* name : kFixtures) expect_parts_add_up(read_fixture(name), name);
  for (int count : {1, 8, 9, 72, 300}) {
    std::string text = generated(count, 5, -1);
    // Takes off the document's closing brace, leaving versions closed, so that more members can
    // follow; the literal below closes it again.
    text.pop_back();
    std::string time = R"("time":{"created":"c","unpublished":{"x":1},"n":5)";
    // Keys run down from 1.0.count to 1.0.1, and every ninth value, the first included, ends in an
    // escaped quote. With count = 8, 1.0.1 first gets t7 and is then set to again by the repeat
    // below.
    for (int i = 0; i < count; ++i)
      time += ",\"1.0." + std::to_string(count - i) + "\":\"t" + std::to_string(i) + (i % 9 ? "\"" : "\\\"\"");
    expect_parts_add_up(text + "," + time + R"(,"1.0.1":"again"},"readme":"r","maintainers":[{"name":"m"}]})",
                        std::to_string(count) + " with time after");
  }
  for (const auto& [text, label] : std::vector<std::pair<std::string, std::string>>{
           {R"({"time":{"a":"1"},"versions":{"a":{}},"readme":"r"})", "time before"},
           {R"({"versions":{"a":{}},"time":{"a":"1"},"time":{"a":"2"}})", "time twice after"},
           {R"({"time":{"a":"1"},"versions":{"a":{}},"time":{"a":"2"}})", "time on both sides"},
           {R"({"versions":{"a":{}},"readme":5})", "a failure after"},
           {R"({"name":5,"versions":{"a":{}},"readme":"r"})", "a failure before"},
           {R"({"versions":{"a":{}},"time":{"a":"1"},"x":"\ud800"})", "an undecodable string after"},
       })
    expect_parts_add_up(text, label);
}

}  // namespace
