// Block primitives of the reader: 64 bytes at a time, classified into masks
// (bit i for byte i) of quotes, backslashes, structural characters and the
// rest, from which escapes, strings and token starts follow without a branch
// per byte. One version per instruction set (simd_*.cpp), made from the same
// source (simd_generic.inc); the reader reaches them through Kernels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pkgdoc::json::simd {

using Byte = std::uint8_t;

// Token starts are indexed this many blocks (8 KB, well within the first
// level cache) at a time at most; fewer, larger batches keep the walk over
// the tokens and the kernel each in their own loop for longer.
constexpr std::size_t kIndexBlocks = 128;
// Token starts are written as 16-bit offsets into the batch.
static_assert(64 * kIndexBlocks <= 0x10000, "a batch's offsets fit in 16 bits");

// What the indexing of one block hands to the next.
struct IndexState {
  std::uint64_t in_string = 0;  // all ones when the next block starts inside a string
  std::uint64_t escaped = 0;    // 1 when the next block's first byte is escaped
  std::uint64_t scalar = 0;     // 1 when the last block ended inside a number or literal
  // UTF-8 is checked along the way when asked for and the kernels can (see
  // Kernels::index_checks_utf8); its carries are the last bytes seen, at
  // the end of utf8_prev.
  bool check_utf8 = false;
  alignas(64) Byte utf8_prev[64] = {};
  bool non_ascii = false;  // whether the last batch held a byte of 0x80 or above
  // The first byte of the first block in which a string holds a control
  // character or a bad escape, or the UTF-8 is invalid; nullptr while none.
  // The block is only suspect: the precise scanner says what is wrong.
  const Byte* fault_block = nullptr;
};

}  // namespace pkgdoc::json::simd
