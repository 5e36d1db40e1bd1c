// The reader core against a peer JSON library on the same bytes, in one
// process: whole-document validation, a walk of the member names and value
// extents of `versions` (and diff against none or all but ten of them), a
// member near the start, and UTF-8 validation alone.
// After the Google Benchmark output, a table of ratios (ours over the peer's
// time, higher is better) and the peak heap each of our calls holds.
//
//   build-bench/reader_bench [--benchmark_filter=...] [--benchmark_min_time=...]
//
// PKGDOC_SIMD picks our kernels as it does for the module; PKGDOC_BENCH_PEER
// names a peer implementation (e.g. haswell) to use instead of its best.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/cursor.h"
#include "json/reader.h"
#include "json/simd.h"
#include "package/diff.h"
#include "package/walk.h"
#include "peer.h"

using pkgdoc::json::Byte;
namespace json = pkgdoc::json;
namespace package = pkgdoc::package;

// ---- Heap accounting: the peak of live bytes, reset around one call. ----

namespace {
// Counts the size malloc really gave each block, not the size asked for, because a delete without
// a size can look up only the former. Adding and subtracting the same figure brings the total back
// to where it was.
std::atomic<long> live_bytes{0};
// Rises in operator new and is lowered only by heap_of, which sets it to the current live total
// before a measured call.
std::atomic<long> peak_bytes{0};
}  // namespace

// These replacements are program-wide, so blocks the peer gets through operator new count as well,
// while a direct malloc does not. A request for zero bytes becomes one byte, since malloc(0) may
// return null and that would be taken for a failure.
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  // The atomic += yields the total just after this thread's own addition, so each allocation
  // compares a total that really occurred.
  const long now = live_bytes += static_cast<long>(malloc_usable_size(p));
  long peak = peak_bytes.load();
  // A failed exchange reloads `peak`, so the loop ends either when this total is stored or when
  // another thread has stored one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // The size has to be read before the free, as the block may not be queried afterwards.
  live_bytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}
// The size passed in is ignored on purpose: it is the requested size, and subtracting it would
// leave live_bytes too high. The array forms go through the same pair, so `new Byte[]` is counted
// too.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// Bytes of heap that `fn` held at its peak, above what was live before.
template <typename Fn>
long heap_of(Fn&& fn) {
  // With 1000 bytes live, a call that takes 300, frees them and then takes 200 peaks at 1300 and
  // gives 300. Blocks that `fn` leaves allocated count as well. Calls must not nest, because the
  // inner one would reset the peak the outer one is measuring.
  const long before = live_bytes.load();
  peak_bytes = before;
  fn();
  return peak_bytes.load() - before;
}

// ---- Documents ----

// An exact-size heap copy for us (a read past the end is a read past the
// allocation), and the peer's padded copy, made once.
struct Doc {
  std::string name;
  std::unique_ptr<Byte[]> bytes;
  std::size_t size = 0;
  std::shared_ptr<peer::Text> padded;
  const Byte* begin() const { return bytes.get(); }
  const Byte* end() const { return bytes.get() + size; }
};

// Held by pointer so that a Doc keeps its address as the vector grows: the registered benchmarks
// keep a raw Doc*, and each package::Value points into a Doc's bytes. Nothing may be removed
// before the last report is printed.
std::vector<std::unique_ptr<Doc>> docs;

// A file that cannot be opened gives an empty string, which cached and load_docs take to mean that
// it is missing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void add_doc(const std::string& name, const std::string& text) {
  auto doc = std::make_unique<Doc>();
  doc->name = name;
  doc->size = text.size();
  doc->bytes.reset(new Byte[text.size()]);
  std::memcpy(doc->bytes.get(), text.data(), text.size());
  doc->padded = peer::prepare(text);
  docs.push_back(std::move(doc));
}

std::string_view view(const Byte* b, const Byte* e) {
  return {reinterpret_cast<const char*>(b), static_cast<std::size_t>(e - b)};
}

// A large package document made of a real one: its top-level members in
// order, with the versions repeated under new names up to `target` bytes.
std::string inflate(const std::string& base, std::size_t target) {
  // The first pass splits the text into views of its top-level members and its versions; the
  // second writes them out again. The views point into `base`, so it must stay unchanged until the
  // output is complete.
  const Byte* b = reinterpret_cast<const Byte*>(base.data());
  const Byte* e = b + base.size();
  std::vector<std::pair<std::string, std::string_view>> top, versions;
  json::CheckedCursor members = json::CheckedCursor::members(json::skip_ws(b, e), e);
  while (members.next()) top.emplace_back(members.name(), view(members.value_begin(), members.value_end()));
  // Starts at 2 for the outer braces.
  std::size_t rest = 2;
  for (auto& [k, v] : top) {
    if (k == "versions") {
      json::CheckedCursor inner = json::CheckedCursor::members(reinterpret_cast<const Byte*>(v.data()), e);
      while (inner.next())
        versions.emplace_back(inner.name(), view(inner.value_begin(), inner.value_end()));
    } else {
      // The 4 is two quotes, a colon and a comma: `"name":"react",` is 4 for the key, 7 for the
      // value with its quotes, and 4 more, 15 bytes in all.
      rest += k.size() + v.size() + 4;
    }
  }
  std::string out = "{";
  bool first = true;
  for (auto& [k, v] : top) {
    if (!first) out += ',';
    first = false;
    out += '"' + k + "\":";
    if (k != "versions") {
      out += v;
      continue;
    }
    out += '{';
    // The test keeps the unsigned subtraction from wrapping when the other members alone exceed
    // the target. `stop` is then 0, the loop does not run and `versions` is written as an empty
    // object.
    const std::size_t stop = target > rest ? target - rest : 0;
    // The size is tested before a version is added, so the last one may run past `stop` by its own
    // length. `versions` must have an entry whenever the loop runs, as its size is the divisor.
    for (std::size_t i = 0; out.size() < stop; ++i) {
      const auto& [vk, vv] = versions[i % versions.size()];
      if (i) out += ',';
      // The suffix is the number of full passes made so far, which keeps repeated names distinct.
      // With 3 versions, i = 4 takes versions[1] and adds "-g1".
      out += '"' + vk + "-g" + std::to_string(i / versions.size()) + "\":";
      out += vv;
    }
    out += '}';
  }
  out += '}';
  return out;
}

// Markdown as a registry stores it: long strings full of \n and \" escapes,
// code, tables and non-ASCII text.
std::string markdown(std::mt19937& rng, std::size_t bytes) {
  // The pieces are already escaped for JSON, so they can be pasted between quotes as they are.
  // Each holds whole escapes and whole characters, so no join can split one; a new piece must keep
  // to that.
  static const char* const kPieces[] = {
      "## Usage\\n\\n",
      "```js\\nconst pkg = require(\\\"pkg\\\");\\nconsole.log(pkg.run({ \\\"retry\\\": 3 }));\\n```\\n\\n",
      "Install it with `npm install pkg` and call it from your code. ",
      "The option `\\\"strict\\\"` turns on checks of every argument; see the table below.\\n\\n",
      "| option | default | meaning |\\n| --- | --- | --- |\\n| `depth` | `2` | how far to go |\\n\\n",
      "Ce module gère les caractères accentués : « déjà vu », naïve, façade, Ærøskøbing. ",
      "日本語のドキュメントも用意しています。詳しくは下記を参照してください。\\n",
      "Поддерживаются все платформы; ошибки сообщайте в трекер. ",
      "Emoji in the changelog 🎉🚀✨ and arrows → ← ↔ are common too. ",
      "Windows paths look like `C:\\\\Users\\\\me\\\\project` in examples.\\n",
      "> **Note**: \\\"quoted\\\" words and tabs\\tinside text are escaped.\\n\\n",
      "- item one\\n- item two\\n  - nested item\\n",
  };
  std::string out;
  // Both bounds of the distribution are inclusive, hence the -1. The generator is the caller's and
  // moves on, so successive calls give different texts.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  while (out.size() < bytes) out += kPieces[pick(rng)];
  // At least `bytes` long, over by less than one piece.
  return out;
}

std::string readme_heavy(std::size_t versions) {
  // A fixed seed gives the same document on every run with the same standard library; the way a
  // distribution maps the generator's output may differ between libraries.
  std::mt19937 rng(7);
  std::string out = "{\"_id\":\"readme-heavy\",\"name\":\"readme-heavy\",";
  out += "\"description\":\"A package whose manifests each carry their readme\",";
  // Names the last version written below, 1.0.299 for 300 versions. `versions` must be at least 1,
  // or the subtraction wraps.
  out += "\"dist-tags\":{\"latest\":\"1.0." + std::to_string(versions - 1) + "\"},\"versions\":{";
  for (std::size_t i = 0; i < versions; ++i) {
    const std::string v = "1.0." + std::to_string(i);
    if (i) out += ',';
    // The readme length cycles through seven sizes from 30000 to 48000 bytes (i = 8 gives 33000),
    // so the strings are not all alike. With 300 versions the document comes to roughly 12 MB.
    out += "\"" + v + "\":{\"name\":\"readme-heavy\",\"version\":\"" + v +
           "\",\"description\":\"Überall schnell — 速い\",\"main\":\"index.js\","
           "\"scripts\":{\"test\":\"node --test\"},\"readme\":\"" +
           markdown(rng, 30000 + (i % 7) * 3000) +
           "\",\"readmeFilename\":\"README.md\",\"dist\":{\"shasum\":\"" + std::string(40, 'a') +
           "\",\"tarball\":\"https://example.invalid/readme-heavy/-/readme-heavy-" + v +
           ".tgz\",\"fileCount\":12,\"unpackedSize\":" + std::to_string(40000 + i) + "}}";
  }
  out += "},\"time\":{\"created\":\"2020-01-01T00:00:00.000Z\"},\"readme\":\"" +
         markdown(rng, 200000) + "\",\"readmeFilename\":\"README.md\"}";
  return out;
}

// `make` is a plain function pointer, so the lambdas passed in cannot capture; the target size is
// written inside each, and anything else comes through `arg`. A file that exists and is not empty
// is used as it is, so after a change to inflate or readme_heavy the old file must be deleted for
// the change to show.
std::string cached(const std::string& file, std::string (*make)(const std::string&),
                   const std::string& arg) {
  const std::string path = std::string(PKGDOC_DOC_DIR) + "/" + file;
  std::string text = read_file(path);
  if (text.empty()) {
    text = make(arg);
    // The stream is a temporary, closed at the end of this statement. The text is returned from
    // memory, so this run does not depend on the write.
    std::ofstream(path, std::ios::binary) << text;
  }
  return text;
}

void load_docs() {
  const std::string dir = PKGDOC_DOC_DIR;
  for (const char* name : {"chalk", "express", "lodash", "react", "semver"}) {
    std::string text = read_file(dir + "/" + name + ".json");
    if (text.empty()) {
      std::fprintf(stderr, "missing %s/%s.json: run bench/native/build.sh\n", dir.c_str(), name);
      std::exit(1);
    }
    add_doc(name, text);
  }
  // Read again because add_doc keeps only byte copies, while inflate needs a std::string.
  const std::string react = read_file(dir + "/react.json");
  add_doc("gen-10MB", cached("gen-10MB.json", [](const std::string& r) { return inflate(r, 10000000); }, react));
  add_doc("gen-50MB", cached("gen-50MB.json", [](const std::string& r) { return inflate(r, 50000000); }, react));
  add_doc("readme-heavy", cached("readme-heavy.json", [](const std::string&) { return readme_heavy(300); }, ""));
}

// ---- Our side ----

package::Value validated(const Doc& d) {
  const json::Lookup check = json::validate_document(d.begin(), d.end());
  if (!check.found()) {
    std::fprintf(stderr, "%s does not validate\n", d.name.c_str());
    std::exit(1);
  }
  // Points into the Doc's bytes, without a copy, so it is good only as long as the Doc is.
  return {check.value_begin, check.value_end};
}

// Sums that keep the walks from being optimised away and let both sides be
// checked against each other.
using peer::Walked;

// The value length is taken as the cursor gives it, while ours_walk trims its own. cross_check
// demands equal sums, so the end given here must already leave out trailing whitespace.
Walked ours_members(const package::Value& doc) {
  Walked w;
  json::CheckedCursor it = json::CheckedCursor::members(package::first_member(doc, "versions"), doc.end);
  while (it.next()) {
    const Byte* end = it.value_end();
    if (!end) break;
    ++w.members;
    w.name_bytes += it.name().size();
    w.value_bytes += static_cast<std::size_t>(end - it.value_begin());
  }
  return w;
}

Walked ours_walk(const package::Value& doc) {
  Walked w;
  json::ValidatedCursor it = json::ValidatedCursor::members(package::first_member(doc, "versions"), doc.end);
  while (it.next()) {
    const Byte* end = it.value_end();
    if (!end) break;
    ++w.members;
    w.name_bytes += it.name().size();
    // This cursor's end may lie after whitespace that follows the value, which has to be trimmed
    // before the sums can agree with the other walks.
    w.value_bytes += static_cast<std::size_t>(json::trim_ws_end(it.value_begin(), end) - it.value_begin());
  }
  return w;
}

// diff(known): the versions the caller lacks and those it has that are gone.
std::size_t ours_diff(const package::Value& doc, const std::vector<std::string_view>& known = {}) {
  package::VersionDiff diff;
  package::diff_versions(doc, known.data(), known.size(), diff);
  // With nothing known, every version counts as added and none as removed, so the result is the
  // number of versions; cross_check relies on this.
  return diff.added.size() + diff.removed.size();
}

// The version names of a document but ten spread over it, as a mirror that
// lacks the ten newest of each stretch would pass them.
std::vector<std::string_view> all_but_ten(const package::Value& doc) {
  std::vector<std::string_view> names;
  json::ValidatedCursor it = json::ValidatedCursor::members(package::first_member(doc, "versions"), doc.end);
  while (it.next() && it.value_end()) names.push_back(it.name());
  // With 25 names the step is 2: indices 0, 2, up to 18 are left out, 20 is kept because 20 / 2 is
  // not below 10, and 15 names remain. With fewer than ten names the step is 0, which the test
  // below checks before the modulus, and all are kept.
  const std::size_t step = names.size() / 10;
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(step && i % step == 0 && i / step < 10)) kept.push_back(names[i]);
  }
  return kept;
}

json::Lookup ours_name(const Doc& d) {
  // Static, so that the key is set up once and not in each timed iteration. The lookup starts from
  // the raw bytes and does not use a validated Value.
  static const std::string_view key = "name";
  return json::lookup(d.begin(), d.end(), &key, 1, true);
}

// ---- Benchmarks ----

void set_bytes(benchmark::State& state, const Doc& d) {
  // Must come after the timed loop, when the iteration count is that of the whole run. The rate is
  // over the full document even for the `versions` walks, which puts all the rows on one scale.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size));
}

// Benchmark names have the form group/document/side, and print_ratios builds the same strings to
// find the results. A name changed here but not there shows up as "-" in the table. The benchmark
// bodies run long after this function returns, so they capture the pointer and the Value by copy.
void register_doc(const Doc* d) {
  const std::string n = d->name;
  const std::size_t kilo = d->size / 1024;
  auto reg = [&](const std::string& name, auto fn) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
    // Our member lookups take nanoseconds whatever the size of the document.
    const bool tiny = name.rfind("name/", 0) == 0 && name.find("/pkgdoc") != std::string::npos;
    // The unit affects only the printed output, since the ratios are worked out from seconds. A
    // document of 1536 KB is shown in milliseconds, one of exactly 1024 KB still in microseconds.
    b->Unit(tiny ? benchmark::kNanosecond : kilo > 1024 ? benchmark::kMillisecond : benchmark::kMicrosecond);
  };

  reg("validate/" + n + "/pkgdoc", [d](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(json::validate_document(d->begin(), d->end()));
    set_bytes(s, *d);
  });
  reg("validate/" + n + "/peer-dom", [d](benchmark::State& s) {
    auto parsers = peer::make_parsers();
    // A parser's buffers are allocated and first touched by its first parse:
    // that is not what a long-lived parser pays per document.
    peer::dom_parse(*parsers, *d->padded);
    for (auto _ : s) {
      if (!peer::dom_parse(*parsers, *d->padded)) s.SkipWithError("peer rejects the document");
    }
    set_bytes(s, *d);
  });

  // Validated once at registration, so the `versions` timings of ours below do not include
  // validation.
  const package::Value doc = validated(*d);
  reg("versions/" + n + "/pkgdoc-members", [doc, d](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(ours_members(doc));
    set_bytes(s, *d);
  });
  reg("versions/" + n + "/pkgdoc-walk", [doc, d](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(ours_walk(doc));
    set_bytes(s, *d);
  });
  reg("versions/" + n + "/pkgdoc-diff", [doc, d](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(ours_diff(doc));
    set_bytes(s, *d);
  });
  reg("versions/" + n + "/pkgdoc-diff-known", [doc, d](benchmark::State& s) {
    // Built outside the loop, so that only the diff is timed.
    const std::vector<std::string_view> known = all_but_ten(doc);
    for (auto _ : s) benchmark::DoNotOptimize(ours_diff(doc, known));
    set_bytes(s, *d);
  });
  reg("versions/" + n + "/peer-ondemand", [d](benchmark::State& s) {
    auto parsers = peer::make_parsers();
    // An untimed first call, for the same reason as in the DOM benchmark above.
    peer::walk_versions(*parsers, *d->padded);
    for (auto _ : s) benchmark::DoNotOptimize(peer::walk_versions(*parsers, *d->padded));
    set_bytes(s, *d);
  });

  reg("name/" + n + "/pkgdoc", [d](benchmark::State& s) {
    // No byte count is set: a rate over the whole document would say nothing about a lookup of a
    // member near its start.
    for (auto _ : s) benchmark::DoNotOptimize(ours_name(*d));
  });
  reg("name/" + n + "/peer-ondemand", [d](benchmark::State& s) {
    auto parsers = peer::make_parsers();
    peer::name(*parsers, *d->padded);
    for (auto _ : s) benchmark::DoNotOptimize(peer::name(*parsers, *d->padded));
  });

  reg("utf8/" + n + "/pkgdoc", [d](benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(json::find_invalid_utf8(d->begin(), d->end()));
    set_bytes(s, *d);
  });
  reg("utf8/" + n + "/peer", [d](benchmark::State& s) {
    for (auto _ : s)
      benchmark::DoNotOptimize(peer::validate_utf8(reinterpret_cast<const char*>(d->begin()), d->size));
    set_bytes(s, *d);
  });
}

// Both sides must see the same document.
void cross_check(const Doc& d) {
  const package::Value doc = validated(d);
  auto parsers = peer::make_parsers();
  const Walked peer = peer::walk_versions(*parsers, *d.padded);
  const Walked members = ours_members(doc), walk = ours_walk(doc);
  const std::vector<std::string_view> known = all_but_ten(doc);
  // Every known name comes from the document itself, so nothing is counted as removed and the diff
  // must equal the names left out: 25 members with 15 known give 10. The walks are compared first,
  // which ensures that the subtraction cannot wrap by the time it is reached.
  if (!(peer == members) || !(peer == walk) || ours_diff(doc) != peer.members ||
      ours_diff(doc, known) != peer.members - known.size()) {
    std::fprintf(stderr, "%s: the versions walks disagree (%zu/%zu/%zu members)\n", d.name.c_str(),
                 peer.members, members.members, walk.members);
    std::exit(1);
  }
  const json::Lookup name = ours_name(d);
  // Only lengths are compared. Ours is the raw value with its quotes, 7 bytes for "react", so the
  // peer's view must include the quotes as well.
  if (name.outcome != json::Lookup::Outcome::kFound ||
      json::trim_ws_end(name.value_begin, name.value_end) - name.value_begin !=
          static_cast<std::ptrdiff_t>(peer::name(*parsers, *d.padded).size())) {
    std::fprintf(stderr, "%s: the name lookups disagree\n", d.name.c_str());
    std::exit(1);
  }
  if (json::find_invalid_utf8(d.begin(), d.end()) != nullptr ||
      !peer::validate_utf8(reinterpret_cast<const char*>(d.begin()), d.size)) {
    std::fprintf(stderr, "%s: UTF-8 checks disagree\n", d.name.c_str());
    std::exit(1);
  }
}

// Collects the runs for the ratio table, printing as usual.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;  // best real time per iteration
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Leaves out failed runs and the aggregate rows, such as means and medians, that repetitions
      // add; those would otherwise compete for the best time.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // The accumulated time covers all iterations of the run, in seconds whatever unit is
      // displayed.
      const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string name = run.run_name.function_name;
      auto it = seconds.find(name);
      // Repetitions of 2.0, 1.8 and 1.9 ms leave 1.8 ms.
      if (it == seconds.end() || t < it->second) seconds[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_ratios(const Collector& c) {
  auto get = [&](const std::string& name) {
    auto it = c.seconds.find(name);
    // A benchmark that was filtered out or failed has no entry and gives 0, which `ratio` and
    // `rate` turn into "-" instead of dividing by it.
    return it == c.seconds.end() ? 0.0 : it->second;
  };
  auto ratio = [](double theirs, double ours) {
    char buf[32];
    if (theirs <= 0 || ours <= 0) return std::string("-");
    // 3 ms for the peer against 1.5 ms for ours prints 2.00x.
    std::snprintf(buf, sizeof buf, "%.2fx", theirs / ours);
    return std::string(buf);
  };
  auto rate = [](double seconds, std::size_t bytes) {
    char buf[32];
    if (seconds <= 0) return std::string("-");
    // Bytes over seconds in units of 1e9: 10,000,000 bytes in 4 ms is 2.50.
    std::snprintf(buf, sizeof buf, "%.2f", bytes / seconds / 1e9);
    return std::string(buf);
  };
  std::printf("\nRatios: peer time over ours (higher is better; at least 1.0 means as fast);"
              " GB/s of ours in brackets\n");
  std::printf("pkgdoc kernels: %s; peer: %s\n", json::simd::level_name(json::simd::simd_level()),
              peer::describe().c_str());
  std::printf("%-14s %9s | %-20s | %-20s %-20s %-20s %-20s | %-12s | %-20s\n", "document", "MB",
              "validate vs DOM", "versions: Members", "versions: walk", "diff([])",
              "diff(all but ten)", "name", "UTF-8");
  for (const auto& d : docs) {
    const std::string n = d->name;
    // One peer walk is the yardstick for all four `versions` columns, including the two diffs.
    const double peer_walk_t = get("versions/" + n + "/peer-ondemand");
    auto cell = [&](const std::string& ours, double theirs) {
      const double t = get(ours);
      return ratio(theirs, t) + " (" + rate(t, d->size) + ")";
    };
    std::printf("%-14s %9.2f | %-20s | %-20s %-20s %-20s %-20s | %-12s | %-20s\n", n.c_str(),
                d->size / 1e6,
                cell("validate/" + n + "/pkgdoc", get("validate/" + n + "/peer-dom")).c_str(),
                cell("versions/" + n + "/pkgdoc-members", peer_walk_t).c_str(),
                cell("versions/" + n + "/pkgdoc-walk", peer_walk_t).c_str(),
                cell("versions/" + n + "/pkgdoc-diff", peer_walk_t).c_str(),
                cell("versions/" + n + "/pkgdoc-diff-known", peer_walk_t).c_str(),
                ratio(get("name/" + n + "/peer-ondemand"), get("name/" + n + "/pkgdoc")).c_str(),
                cell("utf8/" + n + "/pkgdoc", get("utf8/" + n + "/peer")).c_str());
  }
}

void print_heap() {
  std::printf("\nPeak heap held by one call of ours (bytes), and the peer's for contrast:\n");
  std::printf("%-14s %12s %12s %12s %12s %12s | %12s %12s\n", "document", "doc bytes", "validate",
              "members", "walk", "diff([])", "name", "peer DOM");
  for (const auto& d : docs) {
    // Done outside heap_of, so that what validation allocates is not charged to the walks.
    const package::Value doc = validated(*d);
    const long v = heap_of([&] { benchmark::DoNotOptimize(json::validate_document(d->begin(), d->end())); });
    const long m = heap_of([&] { benchmark::DoNotOptimize(ours_members(doc)); });
    const long w = heap_of([&] { benchmark::DoNotOptimize(ours_walk(doc)); });
    const long f = heap_of([&] { benchmark::DoNotOptimize(ours_diff(doc)); });
    const long n = heap_of([&] { benchmark::DoNotOptimize(ours_name(*d)); });
    // The parsers are made inside the measured call, so their buffers count. The padded text dates
    // from loading and does not.
    const long p = heap_of([&] {
      auto parsers = peer::make_parsers();
      benchmark::DoNotOptimize(peer::dom_parse(*parsers, *d->padded));
    });
    std::printf("%-14s %12zu %12ld %12ld %12ld %12ld %12ld | %12ld\n", d->name.c_str(), d->size, v, m,
                w, f, n, p);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in kilobytes. It is the high-water mark of the whole process,
  // benchmarks included, and heap_of does not reset it.
  std::printf("process peak RSS: %ld MB (every document held twice, and the peer's parsers)\n",
              usage.ru_maxrss / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* name = std::getenv("PKGDOC_BENCH_PEER")) {
    // Comes before the documents are loaded, so that every later call to the peer runs on the
    // chosen implementation.
    if (!peer::select(name)) {
      std::fprintf(stderr, "peer implementation %s not available here\n", name);
      return 1;
    }
  }
  load_docs();
  // A disagreement ends the program here, before anything is timed, so the ratios always compare
  // equal work.
  for (const auto& d : docs) cross_check(*d);
  std::printf("pkgdoc kernels: %s; peer: %s\n", json::simd::level_name(json::simd::simd_level()),
              peer::describe().c_str());
  for (const auto& d : docs) register_doc(d.get());
  // Initialize takes the flags it knows out of argv; whatever is left is reported as unrecognized
  // and ends the run.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  // Both tables need the earlier steps: this one reads the times the collector gathered during the
  // run, and the heap table measures fresh calls on the documents still held in `docs`.
  print_ratios(collector);
  print_heap();
  return 0;
}
