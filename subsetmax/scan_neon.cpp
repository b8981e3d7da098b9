// The reader's kernels for NEON (every aarch64 CPU has it).
//
// As the AVX2 parser does: windows of 64 bytes (four vectors), each from
// just past the last token the one before took; the next window waits only
// on `byte <= ' '` (a signed compare, which bytes from 0x80 pass too); any
// window holding something else than white space, digits and leading signs,
// a token too long for lanes of 16 bytes, or a value out of range, is read
// by the portable parser instead. Otherwise every token that ends in the
// window (no more than are still wanted) is loaded by its end alone
// into a lane of 4, 8 or 16 bytes (the window's longest token decides), the
// bytes at or before the lane's last white space cleared, and its digits
// converted by multiplies and pairwise adds; a '-' in a lane makes it
// negative.
#include "scan.h"

#if defined(__aarch64__)
#include <arm_neon.h>

#include <climits>
#include <cstring>

#include "scan_window.h"

namespace subsetmax {

namespace {

bool runs_neon() { return true; }  // (part of every aarch64 CPU)

// Bit i set where byte i is all ones, of four vectors of 0 or 0xff bytes.
inline Mask bits(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t s = vpaddq_u8(vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights)),
                           vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights)));
  s = vpaddq_u8(s, s);
  return vgetq_lane_u64(vreinterpretq_u64_u8(s), 0);
}

template <uint8x16_t (*Test)(uint8x16_t)>
inline Mask bits(const uint8x16_t (&v)[4]) {
  return bits(Test(v[0]), Test(v[1]), Test(v[2]), Test(v[3]));
}

// The tests a window's bytes are put to.
inline uint8x16_t quick_space(uint8x16_t v) {  // <= ' ', and bytes from 0x80
  return vcltq_s8(vreinterpretq_s8_u8(v), vdupq_n_s8(0x21));
}
inline uint8x16_t sign(uint8x16_t v) { return vorrq_u8(vceqq_u8(v, vdupq_n_u8('-')), vceqq_u8(v, vdupq_n_u8('+'))); }
// White space as it is, a digit or a sign: all a window's tokens may hold.
inline uint8x16_t acceptable(uint8x16_t v) {
  const uint8x16_t space = vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')), vcleq_u8(vsubq_u8(v, vdupq_n_u8('\t')), vdupq_n_u8(4)));
  const uint8x16_t digit = vcleq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(9));
  return vorrq_u8(vorrq_u8(space, digit), sign(v));
}

using Ends = EachBit<Mask>;  // where each lane loaded ends

inline const uint8_t* at(const char* w, int offset) { return reinterpret_cast<const uint8_t*>(w + offset); }

// Each lane's token alone: its bytes at or before the lane's last white
// space cleared (those of the token before it, and the space).
inline uint8x16_t token4(uint8x16_t raw) {
  uint32x4_t m = vreinterpretq_u32_u8(quick_space(raw));
  m = vorrq_u32(m, vshrq_n_u32(m, 8));
  m = vorrq_u32(m, vshrq_n_u32(m, 16));
  return vbicq_u8(raw, vreinterpretq_u8_u32(m));
}
inline uint8x16_t token8(uint8x16_t raw) {
  uint64x2_t m = vreinterpretq_u64_u8(quick_space(raw));
  m = vorrq_u64(m, vshrq_n_u64(m, 8));
  m = vorrq_u64(m, vshrq_n_u64(m, 16));
  m = vorrq_u64(m, vshrq_n_u64(m, 32));
  return vbicq_u8(raw, vreinterpretq_u8_u64(m));
}
inline uint8x16_t token16(uint8x16_t raw) {
  const uint8x16_t zero = vdupq_n_u8(0);
  uint8x16_t m = quick_space(raw);  // spread down: byte i takes bytes i + 1, i + 2, ...
  m = vorrq_u8(m, vextq_u8(m, zero, 1));
  m = vorrq_u8(m, vextq_u8(m, zero, 2));
  m = vorrq_u8(m, vextq_u8(m, zero, 4));
  m = vorrq_u8(m, vextq_u8(m, zero, 8));
  return vbicq_u8(raw, m);
}

// Digits as bytes 0 to 9: '0' taken away, saturating, which makes a sign
// and the cleared bytes 0. Then pairs (10, 1) as 16 bits, fours (100, 1) as 32.
inline uint32x4_t fours_of(uint8x16_t token) {
  const uint8x16_t tens = {10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1};
  const uint16x8_t hundreds = {100, 1, 100, 1, 100, 1, 100, 1};
  const uint16x8_t pairs = vpaddlq_u8(vmulq_u8(vqsubq_u8(token, vdupq_n_u8('0')), tens));
  return vpaddlq_u16(vmulq_u16(pairs, hundreds));
}

inline uint8x16_t minus_bytes(uint8x16_t token) { return vceqq_u8(token, vdupq_n_u8('-')); }

// Four tokens of up to 4 bytes: their values.
inline int32x4_t values4(const char* w, Ends& ends) {
  uint32x4_t raw = vdupq_n_u32(0);
  raw = vld1q_lane_u32(reinterpret_cast<const uint32_t*>(at(w, ends.next() - 3)), raw, 0);
  raw = vld1q_lane_u32(reinterpret_cast<const uint32_t*>(at(w, ends.next() - 3)), raw, 1);
  raw = vld1q_lane_u32(reinterpret_cast<const uint32_t*>(at(w, ends.next() - 3)), raw, 2);
  raw = vld1q_lane_u32(reinterpret_cast<const uint32_t*>(at(w, ends.next() - 3)), raw, 3);
  const uint8x16_t token = token4(vreinterpretq_u8_u32(raw));
  const int32x4_t negative = vreinterpretq_s32_u32(vtstq_u32(vreinterpretq_u32_u8(minus_bytes(token)),
                                                             vreinterpretq_u32_u8(minus_bytes(token))));
  const int32x4_t magnitude = vreinterpretq_s32_u32(fours_of(token));
  return vsubq_s32(veorq_s32(magnitude, negative), negative);
}

// Two tokens of up to 8 bytes: their values.
inline int32x2_t values8(const char* w, Ends& ends) {
  uint64x2_t raw = vdupq_n_u64(0);
  raw = vld1q_lane_u64(reinterpret_cast<const uint64_t*>(at(w, ends.next() - 7)), raw, 0);
  raw = vld1q_lane_u64(reinterpret_cast<const uint64_t*>(at(w, ends.next() - 7)), raw, 1);
  const uint8x16_t token = token8(vreinterpretq_u8_u64(raw));
  const uint32x4_t ten_thousands = {10000, 1, 10000, 1};
  const uint64x2_t eights = vpaddlq_u32(vmulq_u32(fours_of(token), ten_thousands));
  const uint64x2_t minus = vtstq_u64(vreinterpretq_u64_u8(minus_bytes(token)), vreinterpretq_u64_u8(minus_bytes(token)));
  const int32x2_t magnitude = vreinterpret_s32_u32(vmovn_u64(eights));
  const int32x2_t negative = vreinterpret_s32_u32(vmovn_u64(minus));
  return vsub_s32(veor_s32(magnitude, negative), negative);
}

// A token of up to 16 bytes (a sign and 15 digits): its magnitude, and
// whether it is negative.
inline uint64_t magnitude16(const char* w, int e, bool& negative) {
  const uint8x16_t token = token16(vld1q_u8(at(w, e - 15)));
  const uint32x4_t ten_thousands = {10000, 1, 10000, 1};
  const uint64x2_t eights = vpaddlq_u32(vmulq_u32(fours_of(token), ten_thousands));
  negative = vmaxvq_u8(minus_bytes(token)) != 0;
  return vgetq_lane_u64(eights, 0) * 100000000 + vgetq_lane_u64(eights, 1);
}

// The vector steps of the windows' loop.
struct Neon {
  struct Window {
    uint8x16_t v[4];
    explicit Window(const char* w) {
      for (int i = 0; i < 4; ++i) v[i] = vld1q_u8(reinterpret_cast<const uint8_t*>(w) + 16 * i);
    }
    Mask space() const { return bits<quick_space>(v); }
    Mask odd() const { return ~bits<acceptable>(v); }
    Mask signs() const { return bits<sign>(v); }
  };

  static bool convert(const char* q, const WindowPlan<Mask>& w, Mask ends, int32_t* o, size_t) {
    Ends each{ends};
    if (w.lanes == Lanes::Four) {  // 4 a vector
      for (unsigned done = 0; done < w.tokens; done += 4) {
        const int32x4_t v = values4(q, each);
        if (w.tokens - done >= 4) {
          vst1q_s32(o + done, v);
        } else {
          int32_t t[4];
          vst1q_s32(t, v);
          std::memcpy(o + done, t, 4 * (w.tokens - done));
        }
      }
      return true;
    }
    if (w.lanes == Lanes::Eight) {  // 2 a vector
      for (unsigned done = 0; done < w.tokens; done += 2) {
        const int32x2_t v = values8(q, each);
        if (w.tokens - done >= 2) {
          vst1_s32(o + done, v);
        } else {
          o[done] = vget_lane_s32(v, 0);
        }
      }
      return true;
    }
    // one a vector, each checked against the 32-bit range
    uint64_t over = 0;
    for (unsigned done = 0; done < w.tokens; ++done) {
      bool negative;
      const uint64_t m = magnitude16(q, each.next(), negative);
      over |= m > uint64_t{INT32_MAX} + negative;
      const uint64_t flip = 0 - uint64_t{negative};
      o[done] = static_cast<int32_t>((m ^ flip) - flip);
    }
    return over == 0;
  }
};

}  // namespace

size_t parse_ints_neon(const char*& p, int32_t* out, size_t max) { return parse_by_windows<Neon>(p, out, max); }

// Line ends, 16 bytes a step: a CR, or an LF not after a CR.
uint64_t count_line_ends_neon(const char* p, const char* e) {
  const uint8x16_t cr = vdupq_n_u8('\r'), lf = vdupq_n_u8('\n');
  uint64_t lines = 0;
  uint8x16_t before = vdupq_n_u8(static_cast<uint8_t>(p[-1]));
  for (; e - p >= 16; p += 16) {
    const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
    const uint8x16_t previous = vextq_u8(before, v, 15);  // the byte before each
    const uint8x16_t ends = vorrq_u8(vceqq_u8(v, cr), vbicq_u8(vceqq_u8(v, lf), vceqq_u8(previous, cr)));
    lines += vaddvq_u8(vshrq_n_u8(ends, 7));
    before = v;
  }
  return lines + count_line_ends_portable(p, e);
}

extern const Kernels kNeonKernels{parse_ints_neon, count_line_ends_neon, add_pairs, "neon", runs_neon};

}  // namespace subsetmax

#endif
