// The reader's kernels for SSE4.1, and SSE2 for counting lines: compiled for
// their own sets and chosen at run time, so the program runs on any x86.
//
// The SSE4.1 parser reads as the AVX2 one does, 16 bytes a vector: windows
// of 64 bytes (32 in the 32-bit build, so each bit mask fits one register),
// each from just past the last token the one before took; the next window
// waits only on `byte <= ' '` (a signed compare, which bytes from 0x80 pass
// too); any window holding something other than white space, digits and
// leading signs, a token too long for lanes of 16 bytes, or a value out of
// range, is read by the portable parser instead. Otherwise every token that
// ends in the window (no more than are still wanted) is loaded by its
// end alone into a lane of 4, 8 or 16 bytes (the window's longest token
// decides), the bytes of the token before it cleared (those at or before
// the lane's last white space; in lanes of 16, by a table, from where the
// token before ended), and its digits converted by multiply-adds; a '-' in
// a lane makes it negative.
#include "scan.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstring>

#include "scan_target.h"

// The line count's set, for its function alone.
#define SUBSETMAX_SSE2 __attribute__((target("sse2")))

namespace subsetmax {
namespace {

// What each set needs of the CPU, the compiler's target for its code.
bool runs_sse41() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
}

bool runs_sse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}

}  // namespace
}  // namespace subsetmax

SUBSETMAX_TARGET_BEGIN("sse4.1,popcnt")

#include "scan_window.h"
#include "scan_pairs16.h"

namespace subsetmax {

namespace {

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The tests a window's bytes are put to.
inline __m128i quick_space(__m128i v) {  // <= ' ', and bytes from 0x80
  return _mm_cmpgt_epi8(_mm_set1_epi8(0x21), v);
}
// Each byte's class (kClassLow, kClassHigh).
inline __m128i classes(__m128i v) {
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(kClassLow));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(kClassHigh));
  const __m128i top = _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0f));
  return _mm_and_si128(_mm_shuffle_epi8(low, v), _mm_shuffle_epi8(high, top));
}
inline __m128i unclassed(__m128i v) { return _mm_cmpeq_epi8(classes(v), _mm_setzero_si128()); }

// Bit i set where byte i of the window at w, put to `Test`, has its top bit.
template <__m128i (*Test)(__m128i)>
inline Mask bits(const char* w) {
  Mask m = 0;
  for (unsigned i = 0; i < kWindow / 16; ++i)
    m |= static_cast<Mask>(static_cast<uint32_t>(_mm_movemask_epi8(Test(load16(w + 16 * i))))) << (16 * i);
  return m;
}

using Ends = EachBit<Mask>;  // where each lane loaded ends

// A lane of 4 or 8 bytes ending at w[e], a (bigger) lane's worth of white
// space before the data allowing it. (Lanes of 16: scan_pairs16.h.)
inline int32_t lane4(const char* w, int e) {
  int32_t v;
  std::memcpy(&v, w + e - 3, 4);
  return v;
}
inline __m128i lane8(const char* w, int e) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + e - 7));
}

// Each lane's token alone: the bytes at or before the lane's last white
// space cleared (those of the token before it, and the space), in lanes of
// 4 and 8 bytes.
inline __m128i token4(__m128i raw) {
  __m128i m = quick_space(raw);
  m = _mm_or_si128(m, _mm_srli_epi32(m, 8));
  m = _mm_or_si128(m, _mm_srli_epi32(m, 16));
  return _mm_andnot_si128(m, raw);
}
inline __m128i token8(__m128i raw) {
  __m128i m = quick_space(raw);
  m = _mm_or_si128(m, _mm_srli_epi64(m, 8));
  m = _mm_or_si128(m, _mm_srli_epi64(m, 16));
  m = _mm_or_si128(m, _mm_srli_epi64(m, 32));
  return _mm_andnot_si128(m, raw);
}

inline __m128i minus_bytes(__m128i token) { return _mm_cmpeq_epi8(token, _mm_set1_epi8('-')); }

inline __m128i signed_values(__m128i magnitudes, __m128i negative) {
  return _mm_sub_epi32(_mm_xor_si128(magnitudes, negative), negative);
}

// Four tokens of up to 4 bytes, each in a lane of 4: their values.
inline __m128i values4(const char* w, Ends& ends) {
  const int e0 = ends.next(), e1 = ends.next(), e2 = ends.next(), e3 = ends.next();
  __m128i raw = _mm_cvtsi32_si128(lane4(w, e0));
  raw = _mm_insert_epi32(raw, lane4(w, e1), 1);
  raw = _mm_insert_epi32(raw, lane4(w, e2), 2);
  raw = _mm_insert_epi32(raw, lane4(w, e3), 3);
  const __m128i token = token4(raw);
  const __m128i minus = minus_bytes(token);
  const __m128i negative = _mm_xor_si128(_mm_cmpeq_epi32(minus, _mm_setzero_si128()), _mm_set1_epi32(-1));
  return signed_values(fours_of(token), negative);
}

// Four tokens of up to 8 bytes, each in a lane of 8, two a vector: their
// values, in order (one pack after the first multiply-add).
inline __m128i values8(const char* w, Ends& ends) {
  const int e0 = ends.next(), e1 = ends.next(), e2 = ends.next(), e3 = ends.next();
  const __m128i a = token8(_mm_unpacklo_epi64(lane8(w, e0), lane8(w, e1)));
  const __m128i b = token8(_mm_unpacklo_epi64(lane8(w, e2), lane8(w, e3)));
  // Four digits a 32-bit lane, packed to 16 bits in token order, then 10^4
  // times the high four plus the low four.
  const __m128i magnitudes = _mm_madd_epi16(_mm_packus_epi32(fours_of(a), fours_of(b)), _mm_set1_epi32(0x00012710));
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
  const __m128i negative = _mm_packs_epi32(_mm_xor_si128(_mm_cmpeq_epi64(minus_bytes(a), zero), ones),
                                           _mm_xor_si128(_mm_cmpeq_epi64(minus_bytes(b), zero), ones));
  return signed_values(magnitudes, negative);
}

// Stores `n` (up to 4) values of v at out, where `room` may be written: all
// four where there is room for them (those past n are written over later).
inline void store_first(int32_t* out, __m128i v, unsigned n, size_t room) {
  if (room >= 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    alignas(16) int32_t t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
    std::memcpy(out, t, 4 * n);
  }
}

// The vector steps of the windows' loop.
struct Sse41 {
  struct Window {
    const char* w;
    explicit Window(const char* at) : w(at) {}
    Mask space() const { return bits<quick_space>(w); }
    Mask odd() const { return bits<unclassed>(w); }
    Mask signs() const { return bits<classes>(w); }
  };

  // (Inlined into both of the windows' loops, as the AVX2 one is.)
  __attribute__((always_inline)) static bool convert(const char* q, const WindowPlan<Mask>& w, Mask ends, int32_t* o, size_t room) {
    Ends each{ends};
    if (w.lanes == Lanes::Four) {
      for (unsigned done = 0; done < w.tokens; done += 4) store_first(o + done, values4(q, each), w.tokens - done, room - done);
      return true;
    }
    if (w.lanes == Lanes::Eight) {
      for (unsigned done = 0; done < w.tokens; done += 4) store_first(o + done, values8(q, each), w.tokens - done, room - done);
      return true;
    }
    return convert_pairs16(q, w.tokens, each, o, room);  // 2 a step
  }
};

}  // namespace

size_t parse_ints_sse41(const char*& p, int32_t* out, size_t max) {
  return parse_by_windows<Sse41>(p, out, max);
}

}  // namespace subsetmax

SUBSETMAX_TARGET_END

namespace subsetmax {

// Sixteen bytes a step, counted in byte lanes and summed before they can
// overflow.
SUBSETMAX_SSE2 uint64_t count_line_ends_sse2(const char* p, const char* e) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  uint64_t lines = 0;
  while (e - p >= 16) {
    size_t steps = static_cast<size_t>(e - p) / 16;
    if (steps > 255) steps = 255;
    __m128i counts = zero;
    for (size_t i = 0; i < steps; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i ends = _mm_or_si128(
          _mm_cmpeq_epi8(v, cr), _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf)));
      counts = _mm_sub_epi8(counts, ends);
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    lines += static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  return lines + count_line_ends_portable(p, e);
}

// Four pairs a step, by their values alone (SSE2 has no 64-bit compare): an
// item whose value lies above the smallest kept's and below the 32nd
// largest's is neither, whatever its load. Loads of 0 and the rest go one
// by one.
SUBSETMAX_SSE2 void add_pairs_sse2(Summary& s, const int32_t* tokens, size_t pairs) {
  const uint64_t n = s.n + pairs;
  size_t i = 0;
  // Until the largest items are all kept, every item is kept.
  for (; i < pairs && s.top_size < kChain; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  const auto value = [](uint64_t key) { return static_cast<int>(static_cast<uint32_t>(key >> 32) ^ 0x80000000u); };
  const __m128i zero = _mm_setzero_si128();
  __m128i floor = _mm_set1_epi32(value(s.floor_key)), last = _mm_set1_epi32(value(s.last_key));
  for (; i + 4 <= pairs; i += 4) {
    const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(tokens + 2 * i));
    const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(tokens + 2 * i + 4));
    const __m128i loads = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i values = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i between = _mm_and_si128(_mm_cmpgt_epi32(values, last), _mm_cmplt_epi32(values, floor));
    const __m128i free = _mm_and_si128(_mm_cmpeq_epi32(loads, zero), _mm_cmpgt_epi32(values, zero));
    const int turned_away = _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(free, between)));
    if (__builtin_expect(turned_away != 0xf, 0)) {
      for (size_t j = i; j < i + 4; ++j)
        if (!(turned_away >> (j - i) & 1)) add(s, Item{tokens[2 * j + 1], tokens[2 * j]});
      floor = _mm_set1_epi32(value(s.floor_key));
      last = _mm_set1_epi32(value(s.last_key));
    }
  }
  for (; i < pairs; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  s.n = n;
}

extern const Kernels kSse41Kernels{parse_ints_sse41, count_line_ends_sse2, add_pairs_sse2, "sse4.1", runs_sse41};
// The portable parser with SSE2's line count and pairing: any x86-64, and
// 32-bit x86 from the Pentium 4.
extern const Kernels kSse2Kernels{parse_ints_portable, count_line_ends_sse2, add_pairs_sse2, "sse2", runs_sse2};

}  // namespace subsetmax

#endif
