// Whole-document validation of two versions of the reader in one process:
// this tree's, and another's compiled with its namespace renamed (see
// ab.sh). Rounds alternate which goes first; the ratio is the median of the
// rounds' own ratios, so a change of a few percent shows through a busy
// machine, and the same tree against itself shows the noise left.
//
//   build-bench/ab_validate document.json [calls per round] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"

// The other tree's, whose Lookup has the same layout under its own name.
namespace pkgdoc_b::json {
pkgdoc::json::Lookup validate_document(const std::uint8_t* begin, const std::uint8_t* end);
}

namespace {

using Validate = pkgdoc::json::Lookup (*)(const std::uint8_t*, const std::uint8_t*);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ab_validate document.json [calls per round] [rounds]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 41;
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[s.size()]);
  std::memcpy(bytes.get(), s.data(), s.size());
  const std::uint8_t* begin = bytes.get();
  const std::uint8_t* end = begin + s.size();
  const Validate sides[2] = {pkgdoc::json::validate_document, pkgdoc_b::json::validate_document};
  for (Validate v : sides) {
    if (!v(begin, end).found()) {
      std::fprintf(stderr, "%s does not validate\n", argv[1]);
      return 1;
    }
  }
  std::vector<double> seconds[2], ratios;
  for (int r = 0; r < rounds; ++r) {
    double t[2];
    for (int j = 0; j < 2; ++j) {
      const int w = (r + j) % 2;
      const auto start = std::chrono::steady_clock::now();
      int ok = 0;
      for (int i = 0; i < calls; ++i) ok += sides[w](begin, end).found();
      t[w] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
      if (ok != calls) return 1;
      seconds[w].push_back(t[w]);
    }
    ratios.push_back(t[1] / t[0]);
  }
  std::printf("%s, %.2f MB, %d rounds: this tree %.3f ms, the other %.3f ms (medians); "
              "the other's time over this one's: %.3f\n",
              argv[1], s.size() / 1e6, rounds, median(seconds[0]) * 1e3, median(seconds[1]) * 1e3,
              median(ratios));
  return 0;
}
