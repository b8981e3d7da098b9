#pragma once
// What the AVX2 and NEON parsers decide of a window from its bit masks (bit
// i: byte i of the window), the same for both: how far to step where no
// token ends in it, which tokens it takes, how wide their lanes, and whether
// the portable parser must read it instead. Each parser keeps its own vector
// code beside its own instruction set; these are the decisions alone.

#include <cstddef>
#include <cstdint>

namespace subsetmax {

template <typename Mask>
inline unsigned lowest_bit(Mask m) {
  return static_cast<unsigned>(__builtin_ctzll(m));
}
template <typename Mask>
inline unsigned highest_bit(Mask m) {
  return 63 - static_cast<unsigned>(__builtin_clzll(m));
}
template <typename Mask>
inline Mask bits_below(unsigned n) {
  return n >= 8 * sizeof(Mask) ? ~Mask{0} : (Mask{1} << n) - 1;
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
  Eleven,   // up to 11, a sign and 10 digits at most: full-range numbers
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
  // digits; more tokens than are wanted.
  bool careful;
};

// The plan of a window with token ends `ends` (bytes after which comes
// white space), from `space` as above, `odd` (bytes neither white space as
// it is, digit nor sign) and `signs`; `wanted` tokens are still wanted.
template <typename Mask>
inline WindowPlan<Mask> plan_window(Mask space, Mask ends, Mask odd, Mask signs, size_t wanted) {
  WindowPlan<Mask> w;
  w.last = highest_bit(ends);
  const Mask inside = bits_below<Mask>(w.last + 1);  // the tokens taken
  const Mask token = ~space & inside;
  const Mask starts = token & ~(token << 1);
  // Runs of 2, 4, 8 and 16 bytes of tokens, from their first.
  const Mask two = token & token >> 1, four = two & two >> 2, eight = four & four >> 4, sixteen = eight & eight >> 8;
  w.tokens = static_cast<unsigned>(__builtin_popcountll(ends));
  // (Sixteen bytes are a sign and 15 digits, or 16 digits: too many.)
  w.careful = (odd & bits_below<Mask>(w.last + 2)) != 0 || (((signs & ~starts) | (signs & ends)) & inside) != 0 ||
              (sixteen & ((token >> 16) | (starts & ~signs))) != 0 || w.tokens > wanted;
  if (!(four & token >> 4)) {
    w.lanes = Lanes::Four;
  } else if (!(eight & token >> 8)) {
    w.lanes = Lanes::Eight;
  } else {
    // (Eleven bytes are a sign and 10 digits, or 11 digits: too many.)
    const Mask eleven_digits = two >> 8 & token >> 10 & starts & ~signs;
    w.lanes = !(eight & ((four >> 8) | eleven_digits)) ? Lanes::Eleven : Lanes::Sixteen;
  }
  return w;
}

}  // namespace subsetmax
