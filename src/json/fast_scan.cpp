// The fast scan of a container, which skip_value and validate_document try
// before the precise scanner of reader.cpp.
//
// Blocks of the text are indexed into token starts (blocks.h), and a state
// machine walks the tokens: strings are already checked by then, so each
// token costs a byte compare or two. It only ever accepts what the precise
// scanner accepts, with the same end; at anything it does not vouch for (a
// fault, a \u escape without four hex digits, nesting deeper than its stack)
// it gives up, and the precise scanner reads the text again to say exactly
// what is wrong.
#include <cstring>

#include "json/reader.h"
#include "json/scan.h"

namespace pkgdoc::json::detail {

namespace {

// The text from p on, indexed a batch of blocks at a time (see
// simd_generic.inc): the last bytes are indexed as a block of their own,
// padded with blanks, which start no token.
class Batches {
 public:
  Batches(const simd::Kernels& k, const Byte* p, const Byte* end, bool check_utf8,
          std::size_t batch)
      : k_(k), next_(p), end_(end), batch_(batch) {
    state_.check_utf8 = check_utf8;
  }
  Batches(const Batches&) = delete;
  Batches& operator=(const Batches&) = delete;

  // Whether a block that starts at or before p may hold a fault.
  bool fault_by(const Byte* p) const { return state_.fault_block && state_.fault_block <= p; }
  bool fault() const { return state_.fault_block != nullptr; }
  // Once the text is used up: whether it ends inside a string (which has no
  // closing quote, so no token).
  bool ends_in_string() const { return state_.in_string != 0; }

 protected:
  // Indexes the next batch by index(bytes, blocks, end): the text the
  // batch stands for starts at the returned pointer; nullptr once the text
  // is used up.
  template <class Index>
  const Byte* index_next(Index index) {
    const std::size_t whole = static_cast<std::size_t>(end_ - next_) / 64;
    const Byte* base = next_;
    if (whole) {
      const std::size_t blocks = whole < batch_ ? whole : batch_;
      index(next_, blocks, end_);
      next_ += 64 * blocks;
      return base;
    }
    if (tail_done_) return nullptr;
    // Also where a UTF-8 sequence cut off by the end is caught.
    tail_done_ = true;
    Byte tail[64];
    std::memset(tail, ' ', sizeof tail);
    if (end_ != next_) std::memcpy(tail, next_, static_cast<std::size_t>(end_ - next_));
    const Byte* fault_before = state_.fault_block;
    index(tail, 1, tail + sizeof tail);
    if (state_.fault_block != fault_before) state_.fault_block = base;
    next_ = end_;
    return base;
  }

  const simd::Kernels& k_;
  simd::IndexState state_;

 private:
  const Byte* next_;  // the first byte not yet indexed
  const Byte* const end_;
  const std::size_t batch_;  // blocks indexed at a time
  bool tail_done_ = false;
};

// The token starts as a mask per block. The walk keeps its place in a
// Cursor of its own, a local whose fields stay in registers; refill() is
// out of line and hands back a fresh one.
class MaskIndex : public Batches {
 public:
  using Batches::Batches;

  struct Cursor {
    const Byte* block = nullptr;  // the block of bits
    std::uint64_t bits = 0;       // its token starts not yet taken
    const std::uint64_t* mask = nullptr;  // the batch's next mask
    const std::uint64_t* stop = nullptr;  // one past its last
  };
  // Whether a token is left in the batch; moves on to the next block with one.
  static bool ready(Cursor& c) {
    while (c.bits == 0) {
      if (c.mask == c.stop) return false;
      c.block += 64;
      c.bits = *c.mask++;
    }
    return true;
  }
  static const Byte* take(Cursor& c) {
    const Byte* t = c.block + __builtin_ctzll(c.bits);
    c.bits &= c.bits - 1;
    return t;
  }
  // The next batch; one that is not ready() once the text is used up.
  __attribute__((noinline)) Cursor refill() {
    Cursor c;
    std::size_t n = 0;
    const Byte* base = index_next([&](const Byte* bytes, std::size_t blocks, const Byte* end) {
      k_.index_blocks(bytes, blocks, end, state_, masks_);
      n = blocks;
    });
    if (!base) return c;
    c.block = base - 64;
    c.mask = masks_;
    c.stop = masks_ + n;
    return c;
  }

 private:
  std::uint64_t masks_[simd::kIndexBlocks];
};

// The token starts as offsets into the batch (where the kernels can pack
// them), which the walk reads one by one: no branch per block.
class OffsetIndex : public Batches {
 public:
  using Batches::Batches;

  struct Cursor {
    const Byte* base = nullptr;  // where the batch starts
    const std::uint16_t* pos = nullptr;   // the next offset not yet taken
    const std::uint16_t* stop = nullptr;  // one past the batch's last
  };
  static bool ready(Cursor& c) { return c.pos != c.stop; }
  static const Byte* take(Cursor& c) { return c.base + *c.pos++; }
  __attribute__((noinline)) Cursor refill() {
    Cursor c;
    std::size_t n = 0;
    const Byte* base = index_next([&](const Byte* bytes, std::size_t blocks, const Byte* end) {
      n = k_.index_offsets(bytes, blocks, end, state_, offsets_);
    });
    if (!base) return c;
    c.base = base;
    c.pos = offsets_;
    c.stop = offsets_ + n;
    return c;
  }

 private:
  std::uint16_t offsets_[64 * simd::kIndexBlocks];
};

// Bytes that may follow a number or literal: whitespace, structural
// characters and quotes; anything else makes it a longer run, which is no
// value.
struct TokenEnds {
  bool table[256] = {};
  constexpr TokenEnds() {
    for (int c : {' ', '\t', '\n', '\r', ',', ':', '[', ']', '{', '}', '"'}) table[c] = true;
  }
};
constexpr TokenEnds kTokenEnds;

// A number or literal at t, as the precise scanner reads it, ending where
// its run of bytes ends.
inline bool scalar_token(const Byte* t, const Byte* end) {
  Fault unused;
  const Byte* q;
  switch (*t) {
    case 't': q = skip_literal(t, end, "true", 4, unused); break;
    case 'f': q = skip_literal(t, end, "false", 5, unused); break;
    case 'n': q = skip_literal(t, end, "null", 4, unused); break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      q = skip_number(t, end, unused);
      break;
    default: return false;
  }
  return q && (q == end || kTokenEnds.table[*q]);
}

// A token's byte with the one before it, as one load and compare: a
// name's colon or a string value's comma is then one test.
inline std::uint16_t with_before(const Byte* t) {
  std::uint16_t w;
  std::memcpy(&w, t - 1, 2);
  return w;
}
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned kTokenShift = 0, kBeforeShift = 8;
#else
constexpr unsigned kTokenShift = 8, kBeforeShift = 0;
#endif
constexpr Byte token_byte(std::uint16_t w) { return static_cast<Byte>(w >> kTokenShift); }
constexpr std::uint16_t after_string(char c) {
  return static_cast<std::uint16_t>(static_cast<Byte>(c) << kTokenShift | '"' << kBeforeShift);
}

// Called at '{' or '['. One past the matching bracket, or nullptr when the
// precise scanner has to decide. kDocument: also nothing but whitespace may
// follow, and (with check_utf8) the UTF-8 of [p, end) is checked.
//
// A string is a token of its own (its closing quote) only when something
// other than a structural character follows it; otherwise the structural
// character stands for both, and then the byte before it is a quote. So a
// member name is mostly just its colon, and a string value its comma.
template <FastScan kMode, class TokenIndex>
const Byte* walk(const simd::Kernels& k, const Byte* p, const Byte* end, bool check_utf8) {
  // A value is mostly short and followed by more text: small batches waste
  // little past its end.
  TokenIndex tokens(k, p, end, check_utf8, kMode == FastScan::kDocument ? simd::kIndexBlocks : 4);
  typename TokenIndex::Cursor cursor;
  constexpr unsigned kStackWords = 16;
  std::uint64_t stack[kStackWords] = {};  // bit set: an object
  unsigned depth = 0;
  const Byte* t;
  Byte c;
  std::uint16_t w;  // c and the byte before it (see with_before)

// A batch without a token (all inside one string) is passed over.
#define PKGDOC_TAKE()                                   \
  do {                                                  \
    while (!TokenIndex::ready(cursor)) {                \
      cursor = tokens.refill();                         \
      if (!cursor.stop) return nullptr;                 \
    }                                                   \
    t = TokenIndex::take(cursor);                       \
  } while (0)
#define PKGDOC_NEXT()     \
  do {                    \
    PKGDOC_TAKE();        \
    w = with_before(t);   \
    c = token_byte(w);    \
  } while (0)
#define PKGDOC_PUSH(object)                                                            \
  do {                                                                                 \
    if (depth == 64 * kStackWords) return nullptr;                                     \
    const std::uint64_t bit = std::uint64_t{1} << (depth & 63);                        \
    stack[depth >> 6] = (object) ? (stack[depth >> 6] | bit) : (stack[depth >> 6] & ~bit); \
    ++depth;                                                                           \
  } while (0)
// Whether a string ends just before the token at t (not the first token).
#define PKGDOC_AFTER_STRING() (static_cast<Byte>(w >> kBeforeShift) == '"')

  PKGDOC_TAKE();
  c = *t;
  if (c == '{') {
    PKGDOC_PUSH(true);
    goto object_begin;
  }
  PKGDOC_PUSH(false);
  goto array_begin;

object_begin:  // after '{'
  PKGDOC_NEXT();
  if (c == '}') {
    if (PKGDOC_AFTER_STRING()) return nullptr;
    goto close;
  }
object_key:  // at a member's first token
  if (w == after_string(':')) {
  } else if (c == '"') {
    PKGDOC_NEXT();
    if (c != ':' || PKGDOC_AFTER_STRING()) return nullptr;
  } else {
    return nullptr;
  }
  // The member's value, tested in the order package documents make likely.
  PKGDOC_NEXT();
  if (w == after_string(',')) goto object_comma;  // a string, then the comma
  if (c == '{') {
    if (PKGDOC_AFTER_STRING()) return nullptr;
    PKGDOC_PUSH(true);
    goto object_begin;
  }
  if (w == after_string('}')) goto close;  // a string, then the end of the object
  if (c == '"') goto object_next;
  if (c == '[') {
    if (PKGDOC_AFTER_STRING()) return nullptr;
    PKGDOC_PUSH(false);
    goto array_begin;
  }
  if (c == ',' || c == ':' || c == '}' || c == ']' || !scalar_token(t, end)) return nullptr;

object_next:  // after a member's value
  PKGDOC_NEXT();
  if (PKGDOC_AFTER_STRING()) return nullptr;
  if (c == '}') goto close;
  if (c != ',') return nullptr;
object_comma:
  PKGDOC_NEXT();
  goto object_key;

array_begin:  // after '['
  PKGDOC_NEXT();
  if (c == ']') goto close;  // empty, or one string
array_value:  // at an element's first token
  if (w == after_string(',')) goto array_comma;  // a string, then the comma
  if (w == after_string(']')) goto close;        // a string, then the end of the array
  if (c == '{') {
    if (PKGDOC_AFTER_STRING()) return nullptr;
    PKGDOC_PUSH(true);
    goto object_begin;
  }
  if (c == '"') goto array_next;
  if (c == '[') {
    if (PKGDOC_AFTER_STRING()) return nullptr;
    PKGDOC_PUSH(false);
    goto array_begin;
  }
  if (c == ',' || c == ':' || c == '}' || c == ']' || !scalar_token(t, end)) return nullptr;

array_next:  // after an element
  PKGDOC_NEXT();
  if (PKGDOC_AFTER_STRING()) return nullptr;
  if (c == ']') goto close;
  if (c != ',') return nullptr;
array_comma:
  PKGDOC_NEXT();
  goto array_value;

close:
  if (--depth == 0) goto done;
  if ((stack[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1) goto object_next;
  goto array_next;

done:
#undef PKGDOC_NEXT
#undef PKGDOC_TAKE
#undef PKGDOC_PUSH
#undef PKGDOC_AFTER_STRING
  if (kMode == FastScan::kDocument) {
    // Only whitespace after the value, and no fault anywhere.
    for (;;) {
      if (TokenIndex::ready(cursor)) return nullptr;
      cursor = tokens.refill();
      if (!cursor.stop) break;
    }
    if (tokens.fault() || tokens.ends_in_string()) return nullptr;
  } else if (tokens.fault_by(t)) {
    return nullptr;
  }
  return t + 1;
}

}  // namespace

template <FastScan kMode>
const Byte* fast_container(const simd::Kernels& k, const Byte* p, const Byte* end, bool check_utf8) {
  return k.index_offsets ? walk<kMode, OffsetIndex>(k, p, end, check_utf8)
                         : walk<kMode, MaskIndex>(k, p, end, check_utf8);
}

template const Byte* fast_container<FastScan::kValue>(const Kernels&, const Byte*, const Byte*,
                                                     bool);
template const Byte* fast_container<FastScan::kDocument>(const Kernels&, const Byte*, const Byte*,
                                                        bool);

}  // namespace pkgdoc::json::detail
