// What `new Package` costs natively (whole-document validation) against the
// peer's DOM parse, on the same bytes in one process, and against a plain
// read of them: the most a pass over the bytes can reach on this core. Then
// where validation's time goes, pass by pass.
//
//   build-bench/construct_bench [rounds] [document...]
//
// Each round times every side once, in an order that turns from round to
// round; the table gives medians over the rounds, and the ratio is the
// median of the rounds' own ratios, which stands up to a busy machine better
// than either time. Pin it to one core (taskset -c N). PKGDOC_SIMD picks our
// kernels, PKGDOC_BENCH_PEER the peer's, as for reader_bench.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "json/blocks.h"
#include "json/reader.h"
#include "json/simd.h"
#include "peer.h"

namespace json = pkgdoc::json;
using json::Byte;

namespace {

volatile std::uint64_t sink;

// The ratio to the peer's DOM parse that construction aims at.
constexpr double kGoal = 2.5;

// The plain read: every byte loaded once, summed so the loads stay.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint64_t read_sum(const Byte* p, std::size_t n) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    a = _mm256_add_epi64(a, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), zero));
    b = _mm256_add_epi64(b, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), zero));
    c = _mm256_add_epi64(c, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)), zero));
    d = _mm256_add_epi64(d, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)), zero));
  }
  const __m256i s = _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d));
  std::uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), s);
  std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; i < n; ++i) sum += p[i];
  return sum;
}
#else
std::uint64_t read_sum(const Byte* p, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}
#endif

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Side {
  const char* name;
  std::function<void()> run;
  std::vector<double> seconds;  // per call, one entry a round
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds per call of fn over about `budget` seconds.
double time_calls(const std::function<void()>& fn, double budget) {
  using clock = std::chrono::steady_clock;
  std::size_t calls = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    fn();
    ++calls;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < budget);
  return elapsed / static_cast<double>(calls);
}

// The index kernel alone over the whole text, as validation runs it.
std::size_t index_only(const Byte* p, const Byte* end, bool check_utf8) {
  const json::simd::Kernels& k = json::simd::kernels();
  json::simd::IndexState state;
  state.check_utf8 = check_utf8;
  static std::uint16_t offsets[64 * json::simd::kIndexBlocks];
  static std::uint64_t masks[json::simd::kIndexBlocks];
  std::size_t tokens = 0;
  while (end - p >= 64) {
    const std::size_t whole = static_cast<std::size_t>(end - p) / 64;
    const std::size_t blocks = std::min(whole, json::simd::kIndexBlocks);
    if (k.index_offsets) {
      tokens += k.index_offsets(p, blocks, end, state, offsets);
    } else {
      k.index_blocks(p, blocks, end, state, masks);
      for (std::size_t i = 0; i < blocks; ++i) tokens += static_cast<std::size_t>(__builtin_popcountll(masks[i]));
    }
    p += 64 * blocks;
  }
  return tokens + (state.fault_block ? 1 : 0);
}

void bench_document(const std::string& name, const std::string& text, int rounds) {
  const std::size_t size = text.size();
  std::unique_ptr<Byte[]> bytes(new Byte[size]);
  std::memcpy(bytes.get(), text.data(), size);
  const Byte* begin = bytes.get();
  const Byte* end = begin + size;
  if (!json::validate_document(begin, end).found()) {
    std::fprintf(stderr, "%s does not validate\n", name.c_str());
    std::exit(1);
  }
  auto padded = peer::prepare(text);
  auto parsers = peer::make_parsers();
  if (!peer::dom_parse(*parsers, *padded)) {
    std::fprintf(stderr, "the peer rejects %s\n", name.c_str());
    std::exit(1);
  }
  const json::simd::Kernels& k = json::simd::kernels();
  std::vector<Side> sides = {
      {"new Package (validate)", [&] { sink = json::validate_document(begin, end).found(); }, {}},
      {"peer DOM parse", [&] { sink = peer::dom_parse(*parsers, *padded); }, {}},
      {"plain read (sum)", [&] { sink = read_sum(begin, size); }, {}},
      {"plain read (memchr)", [&] { sink = std::memchr(begin, 0, size) != nullptr; }, {}},
      {"  index + UTF-8", [&] { sink = index_only(begin, end, true); }, {}},
      {"  index alone", [&] { sink = index_only(begin, end, false); }, {}},
      {"  UTF-8 alone", [&] {
         sink = k.index_checks_utf8 ? k.find_utf8_fault_block(begin, end) != nullptr
                                    : json::find_invalid_utf8(begin, end) != nullptr;
       }, {}},
  };
  // Where the kernels cannot check UTF-8 along the way, validation runs it
  // as a pass of its own.
  if (!k.index_checks_utf8) sides.erase(sides.begin() + 4);
  for (Side& s : sides) s.run();  // first touch
  const double budget = 0.03;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      Side& s = sides[(i + static_cast<std::size_t>(r)) % sides.size()];
      s.seconds.push_back(time_calls(s.run, budget));
    }
  }
  std::vector<double> ratios, walks;
  for (int r = 0; r < rounds; ++r) {
    ratios.push_back(sides[1].seconds[r] / sides[0].seconds[r]);
    // The walk over the tokens: validation less its index pass, in the same round.
    if (k.index_checks_utf8) walks.push_back(sides[0].seconds[r] - sides[4].seconds[r]);
  }
  std::printf("\n%s: %.2f MB, %d rounds; kernels %s, peer %s\n", name.c_str(), size / 1e6, rounds,
              json::simd::level_name(json::simd::simd_level()), peer::describe().c_str());
  for (const Side& s : sides) {
    const double t = median(s.seconds);
    std::printf("  %-24s %9.3f ms %7.2f GB/s\n", s.name, t * 1e3, size / t / 1e9);
  }
  if (!walks.empty()) std::printf("    walk (the rest)        %9.3f ms\n", median(walks) * 1e3);
  const double ratio = median(ratios);
  std::printf("  peer DOM over new Package: median %.2fx (rounds %.2fx-%.2fx); goal %.1fx %s\n", ratio,
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), kGoal, ratio >= kGoal ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* name = std::getenv("PKGDOC_BENCH_PEER")) {
    if (!peer::select(name)) {
      std::fprintf(stderr, "peer implementation %s not available here\n", name);
      return 1;
    }
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds < 1) rounds = 1;
  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty()) names = {"typescript", "next"};
  for (const std::string& n : names) {
    const std::string text = read_file(std::string(PKGDOC_DOC_DIR) + "/" + n + ".json");
    if (text.empty()) {
      std::fprintf(stderr, "missing %s.json: run bench/native/build.sh\n", n.c_str());
      return 1;
    }
    bench_document(n, text, rounds);
  }
  return 0;
}
