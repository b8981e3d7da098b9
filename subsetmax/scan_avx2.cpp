// The reader's kernels for AVX2.
//
// The parser steps by windows of 64 bytes (32 in the 32-bit build, so each
// bit mask fits one register), each from just past the last token the one
// before took, so nothing carries over. The next window waits only on the
// quick test `byte <= ' '` (as a signed compare, which bytes from 0x80 pass
// too); the exact classes of bytes (white space, digits, signs) are found off
// that path, and any window with something else in it, or a token too long
// for lanes of 16 bytes, or a value out of range, is read by the portable
// parser instead, token by token, up to its last token. Otherwise every
// token that ends in the window (no more than are still wanted) is placed
// by its end alone: the lane of 4, 8 or 16 bytes (the window's longest
// token decides) that ends with the token's last byte is loaded, the bytes
// of the token before it cleared (in lanes of 4 and 8, those at or before
// the lane's last white space; in lanes of 16, by a table, from where the
// token before ended), and the digits converted by multiply-adds, many
// tokens at once (white space and signs count as 0); a '-' in a lane makes
// it negative.
// The consumer compares four pairs a step.
#include "scan.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstring>

#include "scan_target.h"

namespace subsetmax {
namespace {

// What the set needs of the CPU, the compiler's target for the code below.
bool runs_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

}  // namespace
}  // namespace subsetmax

SUBSETMAX_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")

#include "scan_window.h"
#include "scan_pairs16.h"

namespace subsetmax {

namespace {

inline __m256i load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The tests a window's bytes are put to, each byte's answer all ones or 0.
inline __m256i quick_space(__m256i v) {  // <= ' ', and bytes from 0x80
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(0x21), v);
}
// Each byte's class (kClassLow, kClassHigh).
inline __m256i classes(__m256i v) {
  const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kClassLow)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kClassHigh)));
  const __m256i top = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0f));
  return _mm256_and_si256(_mm256_shuffle_epi8(low, v), _mm256_shuffle_epi8(high, top));
}

// Bit i set where byte i of the window at w, put to `Test`, has its top bit.
template <__m256i (*Test)(__m256i)>
inline Mask bits(const char* w) {
  Mask m = static_cast<uint32_t>(_mm256_movemask_epi8(Test(load32(w))));
  if (kWindow == 64) m |= static_cast<Mask>(static_cast<uint32_t>(_mm256_movemask_epi8(Test(load32(w + 32))))) << (kWindow / 2);
  return m;
}
inline __m256i unclassed(__m256i v) { return _mm256_cmpeq_epi8(classes(v), _mm256_setzero_si256()); }

using Ends = EachBit<Mask>;  // where each lane loaded ends

// A lane of 4 or 8 bytes ending at w[e], a (bigger) lane's worth of white
// space before the data allowing it. (Lanes of 16: scan_pairs16.h.)
inline __m256i lane4(const char* w, int e) {
  int32_t v;
  std::memcpy(&v, w + e - 3, 4);
  return _mm256_set1_epi32(v);
}
inline __m256i lane8(const char* w, int e) {
  long long v;
  std::memcpy(&v, w + e - 7, 8);
  return _mm256_set1_epi64x(v);
}

// A lane's marked bytes spread to every byte below them, in lanes of 4 and 8
// bytes.
inline __m256i spread4(__m256i m) {
  m = _mm256_or_si256(m, _mm256_srli_epi32(m, 8));
  return _mm256_or_si256(m, _mm256_srli_epi32(m, 16));
}
inline __m256i spread8(__m256i m) {
  m = _mm256_or_si256(m, _mm256_srli_epi64(m, 8));
  m = _mm256_or_si256(m, _mm256_srli_epi64(m, 16));
  return _mm256_or_si256(m, _mm256_srli_epi64(m, 32));
}

// A lane with any byte marked: all ones, in lanes of 4 and 8 bytes.
inline __m256i whole4(__m256i m) {
  return _mm256_xor_si256(_mm256_cmpeq_epi32(m, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
}
inline __m256i whole8(__m256i m) {
  return _mm256_xor_si256(_mm256_cmpeq_epi64(m, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
}

// Each lane's token alone: the bytes at or before the lane's last white
// space cleared (those of the token before it, and the space).
template <__m256i (*Spread)(__m256i)>
inline __m256i token_of(__m256i raw) {
  return _mm256_andnot_si256(Spread(quick_space(raw)), raw);  // (a token holds no such byte)
}

// Its digits as bytes 0 to 9: '0' taken away, saturating, which makes a
// sign and the cleared bytes 0.
inline __m256i digits_of(__m256i token) { return _mm256_subs_epu8(token, _mm256_set1_epi8('0')); }

// Where a token is negative: all ones in its lane.
template <__m256i (*Whole)(__m256i)>
inline __m256i minus_in(__m256i token) {
  return Whole(_mm256_cmpeq_epi8(token, _mm256_set1_epi8('-')));
}

inline __m256i pairs_and_fours(__m256i digits) {  // bytes 10, 1; then words 100, 1
  return _mm256_madd_epi16(_mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010a)), _mm256_set1_epi32(0x00010064));
}

inline __m256i signed_values(__m256i magnitudes, __m256i negative) {
  return _mm256_sub_epi32(_mm256_xor_si256(magnitudes, negative), negative);
}

// Eight tokens of up to 4 bytes, each in a lane of 4: their values.
inline __m256i values4(const char* w, Ends& ends) {
  __m256i raw = lane4(w, ends.next());
  raw = _mm256_blend_epi32(raw, lane4(w, ends.next()), 0x02);
  raw = _mm256_blend_epi32(raw, lane4(w, ends.next()), 0x04);
  raw = _mm256_blend_epi32(raw, lane4(w, ends.next()), 0x08);
  raw = _mm256_blend_epi32(raw, lane4(w, ends.next()), 0x10);
  raw = _mm256_blend_epi32(raw, lane4(w, ends.next()), 0x20);
  raw = _mm256_blend_epi32(raw, lane4(w, ends.next()), 0x40);
  raw = _mm256_blend_epi32(raw, lane4(w, ends.next()), 0x80);
  const __m256i token = token_of<spread4>(raw);
  return signed_values(pairs_and_fours(digits_of(token)), minus_in<whole4>(token));
}

// Eight tokens of up to 8 bytes, each in a lane of 8, in two vectors laid
// out so that one pack after the first multiply-add puts them in order.
inline __m256i values8(const char* w, Ends& ends) {
  const int e0 = ends.next(), e1 = ends.next(), e2 = ends.next(), e3 = ends.next();
  const int e4 = ends.next(), e5 = ends.next(), e6 = ends.next(), e7 = ends.next();
  // a: tokens 0, 1 | 4, 5; b: 2, 3 | 6, 7.
  __m256i a = _mm256_blend_epi32(lane8(w, e0), lane8(w, e1), 0x0c);
  a = _mm256_blend_epi32(a, _mm256_blend_epi32(lane8(w, e4), lane8(w, e5), 0xc0), 0xf0);
  __m256i b = _mm256_blend_epi32(lane8(w, e2), lane8(w, e3), 0x0c);
  b = _mm256_blend_epi32(b, _mm256_blend_epi32(lane8(w, e6), lane8(w, e7), 0xc0), 0xf0);
  const __m256i ta = token_of<spread8>(a), tb = token_of<spread8>(b);
  // Four digits a 32-bit lane, packed to 16 bits in token order, then 10^4
  // times the high four plus the low four.
  const __m256i fours = _mm256_packus_epi32(pairs_and_fours(digits_of(ta)), pairs_and_fours(digits_of(tb)));
  const __m256i magnitudes = _mm256_madd_epi16(fours, _mm256_set1_epi32(0x00012710));  // words 10000, 1
  // (Each token's 64-bit mask packed to two equal halves: its 32-bit lane.)
  const __m256i negative = _mm256_packs_epi32(minus_in<whole8>(ta), minus_in<whole8>(tb));
  return signed_values(magnitudes, negative);
}

// For range tests of four 64-bit lanes, which hold tokens 0, 2, 1 and 3 of
// four: the high halves of the lanes of the first n tokens.
struct HighHalves {
  alignas(32) uint64_t of_first[5][4] = {};
  constexpr HighHalves() {
    constexpr unsigned token[4] = {0, 2, 1, 3};
    for (unsigned n = 0; n <= 4; ++n)
      for (unsigned i = 0; i < 4; ++i) of_first[n][i] = token[i] < n ? ~uint64_t{0} << 32 : 0;
  }
};
alignas(32) constexpr HighHalves kHighHalves;

// Four tokens of up to 16 bytes (15 digits and a sign), each in a lane of
// 16 kept from the byte after the token before it (which ended at
// `before`, and the last of the four ends at on return): their signed
// values, in order, of which the first n are tested: or-ed into `over`,
// nonzero where one is out of range (tested once a window: a test and a
// flag each call cost about 5% of the time on full-range numbers).
inline __m128i values16(const char* w, Ends& ends, int& before, unsigned n, __m256i& over) {
  const int e0 = ends.next(), e1 = ends.next(), e2 = ends.next(), e3 = ends.next();
  // a: tokens 0 | 1; b: 2 | 3.
  const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(kept16(w, e0, before)), kept16(w, e1, e0), 1);
  const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(kept16(w, e2, e1)), kept16(w, e3, e2), 1);
  before = e3;
  // Four 16-bit groups of four digits a token (a's 0, b's 2 | a's 1, b's 3),
  // then two of eight, then 10^8 times the high eight plus the low eight.
  const __m256i fours = _mm256_packus_epi32(pairs_and_fours(digits_of(a)), pairs_and_fours(digits_of(b)));
  const __m256i eights = _mm256_madd_epi16(fours, _mm256_set1_epi32(0x00012710));  // words 10000, 1
  const __m256i magnitudes = _mm256_add_epi64(_mm256_mul_epu32(eights, _mm256_set1_epi64x(100000000)), _mm256_srli_epi64(eights, 32));
  // Signs: no '-' in a lane, its halves or-ed in the order of the
  // magnitudes' lanes; then -(±m), which is m where `plus`.
  const __m256i dash = _mm256_set1_epi8('-'), zero = _mm256_setzero_si256();
  const __m256i in_a = _mm256_cmpeq_epi8(a, dash), in_b = _mm256_cmpeq_epi8(b, dash);
  const __m256i plus = _mm256_cmpeq_epi64(_mm256_or_si256(_mm256_unpacklo_epi64(in_a, in_b), _mm256_unpackhi_epi64(in_a, in_b)), zero);
  const __m256i values = _mm256_sub_epi64(plus, _mm256_xor_si256(magnitudes, plus));
  // In range: 2^31 more is below 2^32.
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(kHighHalves.of_first[n]));
  const __m256i shifted = _mm256_add_epi64(values, _mm256_set1_epi64x(0x80000000));
  over = _mm256_or_si256(over, _mm256_and_si256(shifted, high));
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(values, _mm256_setr_epi32(0, 4, 2, 6, 0, 4, 2, 6)));
}

// A key bound for signed compares: its top bit flipped.
inline __m256i bound(uint64_t key) {
  return _mm256_set1_epi64x(static_cast<long long>(key ^ (uint64_t{1} << 63)));
}

// Stores `n` (up to 8) values of v at out, where `room` may be written: all
// eight where there is room for them (those past n are written over later).
inline void store_first(int32_t* out, __m256i v, unsigned n, size_t room) {
  if (room >= 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  } else {
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_epi32(out, lanes, v);
  }
}

// The vector steps of the windows' loop.
struct Avx2 {
  struct Window {
    const char* w;
    explicit Window(const char* at) : w(at) {}
    Mask space() const { return bits<quick_space>(w); }
    Mask odd() const { return bits<unclassed>(w); }
    Mask signs() const { return bits<classes>(w); }
  };

  // (Inlined into both of the windows' loops: out of line, it reloads its
  // constants every window, 15% slower on full-range numbers.)
  __attribute__((always_inline)) static bool convert(const char* q, const WindowPlan<Mask>& w, Mask ends, int32_t* o, size_t room) {
    Ends each{ends};
    if (w.lanes == Lanes::Four) {  // 8 a vector
      for (unsigned done = 0; done < w.tokens; done += 8) store_first(o + done, values4(q, each), w.tokens - done, room - done);
      return true;
    }
    if (w.lanes == Lanes::Eight) {  // 8 a step
      for (unsigned done = 0; done < w.tokens; done += 8) store_first(o + done, values8(q, each), w.tokens - done, room - done);
      return true;
    }
    // The 32-bit build's windows, of 32 bytes, mostly hold 2 or 3 full-range
    // numbers: 2 as a pair, so that 2 of 4 lanes are not loaded for nothing.
    if (kWindow == 32 && w.tokens <= 2) return convert_pairs16(q, w.tokens, each, o, room);
    // 4 a step.
    int before = -1;
    __m256i over = _mm256_setzero_si256();
    for (unsigned done = 0; done < w.tokens; done += 4) {
      const unsigned n = w.tokens - done < 4 ? w.tokens - done : 4;
      const __m128i v = values16(q, each, before, n, over);
      if (room - done >= 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + done), v);
      } else {
        const __m128i lanes = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(n)), _mm_setr_epi32(0, 1, 2, 3));
        _mm_maskstore_epi32(o + done, lanes, v);
      }
    }
    return _mm256_testz_si256(over, over);
  }
};

}  // namespace

size_t parse_ints_avx2(const char*& p, int32_t* out, size_t max) {
  return parse_by_windows<Avx2>(p, out, max);
}

// Line ends, 32 bytes a step: a CR, or an LF not after a CR.
uint64_t count_line_ends_avx2(const char* p, const char* e) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
  uint64_t lines = 0;
  uint32_t cr_before = p[-1] == '\r';
  for (; e - p >= 32; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const uint32_t crs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)));
    const uint32_t lfs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
    lines += static_cast<unsigned>(__builtin_popcount(crs | (lfs & ~(crs << 1 | cr_before))));
    cr_before = crs >> 31;
  }
  return lines + count_line_ends_portable(p, e);
}

// Pairs [at, at + 4): their free values added to `gain`, and those that may
// be kept, by the bounds `floor` and `last` (or older ones), to consider().
// A load token and its value token read as one 64-bit word are the item's
// key with both sign bits flipped, so one compare with each bound turns
// most items away.
inline void four_pairs(Summary& s, const int32_t* tokens, size_t at, __m256i floor, __m256i last, __m256i& gain) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tokens + 2 * at));
  const __m256i keys = _mm256_xor_si256(w, _mm256_set1_epi64x(0x80000000));
  const __m256i hot = _mm256_or_si256(_mm256_cmpgt_epi64(keys, floor),
                                      _mm256_andnot_si256(_mm256_cmpgt_epi64(keys, last), _mm256_set1_epi64x(-1)));
  const __m256i free = _mm256_and_si256(_mm256_cmpeq_epi32(w, zero), _mm256_srli_epi64(_mm256_cmpgt_epi32(w, zero), 32));
  gain = _mm256_add_epi64(gain, _mm256_and_si256(_mm256_srli_epi64(w, 32), free));
  for (unsigned flagged = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(hot))); flagged;
       flagged &= flagged - 1) {
    const size_t j = at + static_cast<size_t>(__builtin_ctz(flagged));
    consider(s, Item{tokens[2 * j + 1], tokens[2 * j]});
  }
}

// Sixteen pairs a step, most of them turned away by one test of the
// bounds' compares and one of their least loads; then four a step.
void add_pairs_avx2(Summary& s, const int32_t* tokens, size_t pairs) {
  const uint64_t n = s.n + pairs;
  size_t i = 0;
  // Until the largest items are all kept, every item is kept.
  for (; i < pairs && s.top_size < kChain; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  // Signed compares: the key with its top bit flipped, that is the word
  // with only the load's sign bit flipped.
  const __m256i flip = _mm256_set1_epi64x(0x80000000);
  const __m256i ones = _mm256_set1_epi64x(-1), low = _mm256_set1_epi64x(0xffffffff);
  __m256i floor = bound(s.floor_key), last = bound(s.last_key), gain = _mm256_setzero_si256();
  for (; i + 16 <= pairs; i += 16) {
    // Above the floor anywhere, above the last everywhere, the least load.
    __m256i above_floor = _mm256_setzero_si256(), above_last = ones, loads = ones;
    for (size_t v = 0; v < 4; ++v) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tokens + 2 * i + 8 * v));
      const __m256i keys = _mm256_xor_si256(w, flip);
      above_floor = _mm256_or_si256(above_floor, _mm256_cmpgt_epi64(keys, floor));
      above_last = _mm256_and_si256(above_last, _mm256_cmpgt_epi64(keys, last));
      loads = _mm256_min_epu32(loads, w);
    }
    const bool free = !_mm256_testz_si256(_mm256_cmpeq_epi32(loads, _mm256_setzero_si256()), low);
    if (__builtin_expect(free || !_mm256_testz_si256(_mm256_or_si256(above_floor, _mm256_xor_si256(above_last, ones)), ones), 0)) {
      for (size_t v = 0; v < 4; ++v) four_pairs(s, tokens, i + 4 * v, floor, last, gain);
      floor = bound(s.floor_key);
      last = bound(s.last_key);
    }
  }
  for (; i + 4 <= pairs; i += 4) {
    four_pairs(s, tokens, i, floor, last, gain);
    floor = bound(s.floor_key);
    last = bound(s.last_key);
  }
  alignas(32) uint64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), gain);
  s.free_gain += static_cast<int64_t>(sums[0] + sums[1] + sums[2] + sums[3]);
  for (; i < pairs; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  s.n = n;
}

extern const Kernels kAvx2Kernels{parse_ints_avx2, count_line_ends_avx2, add_pairs_avx2, "avx2", runs_avx2};

}  // namespace subsetmax

SUBSETMAX_TARGET_END

#endif
