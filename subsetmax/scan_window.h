#pragma once
// What the AVX2, SSE4.1 and NEON parsers decide of a window from its bit
// masks (bit i: byte i of the window), the same for all: how far to step
// where no token ends in it, which tokens it takes, how wide their lanes,
// and whether the portable parser must read it instead; and the loop over
// the windows around those decisions. Each parser keeps its own vector code
// beside its own instruction set and includes this where its file compiles
// for that set (scan_target.h), so that all here is compiled for it; hence
// the names here are each file's own (an unnamed namespace): no copy made
// for one set may serve another.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "scan.h"

namespace subsetmax {
namespace {

// A window's bit mask, as wide as a register: the 32-bit build's windows
// are 32 bytes, so each mask fits one.
using Mask = std::conditional_t<sizeof(void*) == 8, uint64_t, uint32_t>;
constexpr unsigned kWindow = 8 * sizeof(Mask);

// Byte classes by two table lookups, at the low and the high four bits of
// a byte, the two answers and-ed: 0 for a byte that is neither white space
// as it is, a digit nor a sign (a byte from 0x80 looks up 0), the top bit
// set for a sign. Low: bit 1 control white space (9 to 13), 2 ' ', 4
// digits, 0x80 '+' and '-'.
alignas(16) constexpr char kClassLow[16] = {6, 4, 4, 4, 4, 4, 4, 4, 4, 5, 1, char(0x81), 1, char(0x81), 0, 0};
alignas(16) constexpr char kClassHigh[16] = {1, 0, char(0x82), 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// For the AVX2 and SSE4.1 parsers: a lane of 16 keeps its last d bytes,
// those after the token before it (its own and the white space before
// it): kKeepLast.at[d] on. (d is at most the window's size and one more,
// where a token follows the window's start or a lane past the last token
// follows the last.)
struct KeepLast {
  char at[16 + kWindow + 1 + 16] = {};
  constexpr KeepLast() {
    for (unsigned i = 16; i < sizeof at; ++i) at[i] = char(0xff);
  }
};
alignas(16) constexpr KeepLast kKeepLast;

// (A 32-bit mask by 32-bit instructions: the 32-bit build has no others.)
template <typename Mask>
inline unsigned lowest_bit(Mask m) {
  return static_cast<unsigned>(sizeof(Mask) == 8 ? __builtin_ctzll(m) : __builtin_ctz(static_cast<uint32_t>(m)));
}
template <typename Mask>
inline unsigned highest_bit(Mask m) {
  return sizeof(Mask) == 8 ? 63 - static_cast<unsigned>(__builtin_clzll(m))
                           : 31 - static_cast<unsigned>(__builtin_clz(static_cast<uint32_t>(m)));
}

template <typename Mask>
inline unsigned bit_count(Mask m) {
  return static_cast<unsigned>(sizeof(Mask) == 8 ? __builtin_popcountll(m) : __builtin_popcount(static_cast<uint32_t>(m)));
}

// The set bits of a mask (the token ends of a window), lowest first; past
// the last, the window's end: a lane loaded there is not used.
template <typename Mask>
struct EachBit {
  Mask left;
  int next() {
    const int e = left ? static_cast<int>(lowest_bit(left)) : static_cast<int>(8 * sizeof(Mask));
    left &= left - 1;
    return e;
  }
};

// The lowest n set bits of a mask.
template <typename Mask>
inline Mask first_bits(Mask m, unsigned n) {
  while (bit_count(m) > n)
    m &= ~(Mask{1} << highest_bit(m));
  return m;
}

// Where no token ends in the window (`space`: its bytes <= ' ', and those
// from 0x80, all of them white space as it is): how far to step, to the
// next token's first byte or past it all; 0 where a token fills it, too
// long for any lane and the caller's to read.
template <typename Mask>
inline unsigned step_without_ends(Mask space) {
  const Mask token = ~space;
  if (!token) return 8 * sizeof(Mask);
  return lowest_bit(static_cast<Mask>(token & ~(token << 1)));
}

// The lanes a window's tokens take: each as wide as the longest needs.
enum class Lanes {
  Four,     // up to 4 bytes
  Eight,    // up to 8
  Sixteen,  // up to 16, a sign and 15 digits at most
};

template <typename Mask>
struct WindowPlan {
  unsigned tokens;  // the tokens that end in the window
  unsigned last;    // the last byte of the last of them
  Lanes lanes;
  // For the portable parser instead: a byte neither white space, digit nor
  // sign, up to the byte after the last token (which ended it); a sign not
  // at a token's start, or alone; a token of more than 16 bytes, or of 16
  // digits.
  bool careful;
};

// The plan of a window with token ends `ends` (bytes after which comes
// white space), from `space` as above, `odd` (bytes neither white space as
// it is, digit nor sign) and `signs`. With kFew, fewer tokens may be
// `wanted` than end in the window: no more are taken (the lowest of `ends`).
template <bool kFew, typename Mask>
inline WindowPlan<Mask> plan_window(Mask space, Mask ends, Mask odd, Mask signs, size_t wanted) {
  WindowPlan<Mask> w;
  if constexpr (kFew) ends = first_bits(ends, wanted < kWindow ? static_cast<unsigned>(wanted) : kWindow);
  w.last = highest_bit(ends);
  const Mask inside = ~Mask{0} >> (8 * sizeof(Mask) - 1 - w.last);  // the tokens taken
  const Mask token = ~space & inside;
  const Mask starts = token & ~(token << 1);
  // Runs of 2, 4 and 8 bytes of tokens, from their first.
  const Mask two = token & token >> 1, four = two & two >> 2, eight = four & four >> 4;
  w.tokens = bit_count(ends);
  w.careful = (odd & (inside << 1 | 1)) != 0 || (signs & ~(starts & ~ends) & inside) != 0;
  if (!(four & token >> 4)) {
    w.lanes = Lanes::Four;
  } else if (!(eight & token >> 8)) {
    w.lanes = Lanes::Eight;
  } else {
    // (Sixteen bytes are a sign and 15 digits, or 16 digits: too many.)
    const Mask sixteen = eight & eight >> 8;
    w.careful |= (sixteen & ((token >> 16) | (starts & ~signs))) != 0;
    w.lanes = Lanes::Sixteen;
  }
  return w;
}

// The parse_ints of a parser by windows, over its vector steps `V`:
//   V::Window(q)   the window at q, with space() (bytes <= ' ', and those
//                  from 0x80), odd() (bytes neither white space as it is,
//                  digit nor sign) and signs();
//   V::convert(q, plan, ends, out, room)
//                  the window's tokens into out, where `room` values may be
//                  written; false where one is out of range.
// With kFew, a window may hold more tokens than are wanted, and only those
// are taken from it; without, all a window holds are, up to `more` past max
// (out has room for them), and the count returned may be past max.
template <class V, bool kFew>
size_t parse_windows(const char*& p, int32_t* out, size_t max, size_t more) {
  const char* q = p;  // just past the last token taken, or in white space before the next
  size_t k = 0;
  while (k < max) {
    const typename V::Window win(q);
    // The path the next window waits on: `<= ' '`, and where tokens end.
    const Mask space = win.space();
    const Mask ends = ~space & (space >> 1);  // (the byte after the window taken for a token's)
    // Off that path: bytes other than white space as it is, digits and
    // signs (a control byte or one from 0x80 passes the quick test).
    const Mask odd = win.odd();
    if (!ends && !odd) {
      const unsigned step = step_without_ends(space);
      if (step == 0) break;  // a token longer than the window: the caller's
      q += step;
      continue;
    }
    // For the portable parser: the tokens that end in the window, or all
    // it takes where none does, and no more than are wanted.
    size_t limit = max - k < kWindow ? max - k : kWindow;
    if (ends) {
      const WindowPlan<Mask> w = plan_window<kFew>(space, ends, odd, win.signs(), max - k);
      if (!w.careful && V::convert(q, w, ends, out + k, max - k + more)) {
        k += w.tokens;
        q += w.last + 1;
        continue;
      }
      limit = w.tokens < limit ? w.tokens : limit;
    }
    // The careful way: the window's tokens one at a time, as the portable
    // parser reads them.
    // (Through a copy, so that q stays in a register on the usual path.)
    const char* r = q;
    const size_t got = parse_ints_portable(r, out + k, limit);
    q = r;
    k += got;
    if (got < limit) {
      p = q;
      return k;
    }
  }
  // Short of max, on the first byte of the token not taken.
  if (k < max)
    while (is_space(*q)) ++q;
  p = q;
  return k;
}

// A window holds at most one token every other byte: until the last few
// wanted, all its tokens are, and the windows' loop need not count them.
template <class V>
size_t parse_by_windows(const char*& p, int32_t* out, size_t max) {
  constexpr size_t kMost = kWindow / 2;
  size_t k = 0;
  if (max > kMost) {
    k = parse_windows<V, false>(p, out, max - kMost, kMost);
    if (k < max - kMost) return k;
  }
  return k + parse_windows<V, true>(p, out + k, max - k, 0);
}

}  // namespace
}  // namespace subsetmax
