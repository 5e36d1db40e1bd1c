// A few block primitives for the reader, in a scalar version and one per
// vector instruction set, all written once (simd_generic.inc) over a small
// vector layer per set (simd_scalar.cpp, simd_sse2.cpp, ...). The version is
// chosen once, at first use: the best one the CPU supports, or the one named
// by PKGDOC_SIMD (scalar, sse2, avx2, avx512, neon, simd128) when that is
// supported. Every version gives identical results; tests force each in turn.
//
// Each primitive reads only [p, end): vector loads stop at the last whole
// block and the tail is finished with scalar code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/blocks.h"

namespace pkgdoc::json::simd {

using Byte = std::uint8_t;

enum class Level : std::uint8_t { kScalar, kSse2, kAvx2, kAvx512, kNeon, kSimd128 };
// Every level, whether this machine has it or not.
inline constexpr Level kLevels[] = {Level::kScalar, Level::kSse2, Level::kAvx2, Level::kAvx512,
                                    Level::kNeon,   Level::kSimd128};

const char* level_name(Level level);

struct Kernels {
  Level level;
  // First byte at or after p that is not space, tab, line feed or carriage
  // return, or end.
  const Byte* (*skip_ws)(const Byte* p, const Byte* end);
  // First byte at or after p that is a quotation mark, a backslash or below
  // 0x20, or end.
  const Byte* (*find_string_stop)(const Byte* p, const Byte* end);
  // First byte at or after p that is 0x80 or above, or end.
  const Byte* (*find_non_ascii)(const Byte* p, const Byte* end);
  // Masks of the 64 bytes at p (all readable), bit i for p[i]: a byte that
  // stops a string run (as above), and a byte that is not whitespace. Masks
  // made ahead of the scan keep the dependency from one token to the next
  // short: finding the next stop is then a shift and a count.
  std::uint64_t (*stop_mask64)(const Byte* p);
  std::uint64_t (*solid_mask64)(const Byte* p);

  // The block primitives of blocks.h. index_blocks writes the token starts
  // of `blocks` whole blocks from p, a mask per block, to `out` (see
  // simd_generic.inc); bytes are read up to `end`, which may lie further on.
  void (*index_blocks)(const Byte* p, std::size_t blocks, const Byte* end, IndexState& s,
                       std::uint64_t* out);
  // Whether index_blocks checks UTF-8 when IndexState::check_utf8 is set;
  // where not, the reader checks it in a pass of its own.
  bool index_checks_utf8;
  // Called at '{' or '[' of a well-formed value: one past its closing
  // bracket, or nullptr when the bytes end first.
  const Byte* (*skip_validated_container)(const Byte* p, const Byte* end);
  // Where index_checks_utf8: the first byte of the first 64-byte block of
  // [begin, end) whose UTF-8 is wrong (a sequence cut off by end included),
  // or nullptr when all is valid.
  const Byte* (*find_utf8_fault_block)(const Byte* begin, const Byte* end);
  // Where the set can pack masks into offsets (else nullptr): index_blocks
  // with the token starts written as their offsets from p, in order, to
  // `out`, which holds 64 per block (blocks at most kIndexBlocks); returns
  // their count. The walk then takes a token without a branch per block.
  std::size_t (*index_offsets)(const Byte* p, std::size_t blocks, const Byte* end, IndexState& s,
                               std::uint16_t* out);
};

// The level in use (chosen on first call).
Level simd_level();
// The best level this CPU supports.
Level best_simd_level();
// Switches to `level`; false (and no change) when the CPU lacks it.
bool force_simd_level(Level level);
bool level_supported(Level level);

namespace detail {
extern const Kernels* current;
const Kernels* choose();
}  // namespace detail

// The kernels in use; read once per call of a reader function. Before the
// choice at load (from another file's initialisation) they are chosen anew.
inline const Kernels& kernels() {
  const Kernels* k = detail::current;
  return k ? *k : *detail::choose();
}

}  // namespace pkgdoc::json::simd
