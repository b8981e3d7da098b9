#pragma once
// For the x86 parsers by windows (scan_window.h): a window's tokens of up to
// 16 bytes, two at a time in the two lanes of 16 of one 128-bit vector. The
// SSE4.1 parser reads them so, and the AVX2 one where its 32-bit build's
// window holds only one or two. Each parser includes this where its file
// compiles for its own set (scan_target.h).

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "scan_window.h"

namespace subsetmax {
namespace {

// The lane of 16 bytes ending at w[e], a lane's worth of white space (or
// data) before the window allowing it.
inline __m128i lane16(const char* w, int e) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + e - 15)); }

// That lane without the bytes of the token before it, which ended at w[before].
inline __m128i kept16(const char* w, int e, int before) {
  return _mm_and_si128(lane16(w, e), _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepLast.at + (e - before))));
}

// A token's digits as bytes 0 to 9 ('0' taken away, saturating, which makes
// a sign and white space 0), in fours: bytes 10, 1; then words 100, 1.
inline __m128i fours_of(__m128i token) {
  const __m128i digits = _mm_subs_epu8(token, _mm_set1_epi8('0'));
  return _mm_madd_epi16(_mm_maddubs_epi16(digits, _mm_set1_epi16(0x010a)), _mm_set1_epi32(0x00010064));
}

// Two tokens of up to 16 bytes (a sign and 15 digits), each in a lane of
// 16 kept from the byte after the token before it (which ended at
// `before`, and the last of the two ends at on return): their signed
// values, in order, in the low 64 bits; or-ed into `over`, nonzero where
// one of the first n is out of range (tested once a window).
inline __m128i values16_pair(const char* w, EachBit<Mask>& ends, int& before, unsigned n, __m128i& over) {
  const int e0 = ends.next(), e1 = ends.next();
  const __m128i a = kept16(w, e0, before), b = kept16(w, e1, e0);
  before = e1;
  // Four 16-bit groups of four digits a token, then two of eight, then 10^8
  // times the high eight plus the low eight.
  const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours_of(a), fours_of(b)), _mm_set1_epi32(0x00012710));
  const __m128i magnitudes = _mm_add_epi64(_mm_mul_epu32(eights, _mm_set1_epi32(100000000)), _mm_srli_epi64(eights, 32));
  // Signs: no '-' in a lane, its halves or-ed; then -(±m), which is m
  // where `plus`.
  const __m128i zero = _mm_setzero_si128(), dash = _mm_set1_epi8('-');
  const __m128i in_a = _mm_cmpeq_epi8(a, dash), in_b = _mm_cmpeq_epi8(b, dash);
  const __m128i plus = _mm_cmpeq_epi64(_mm_or_si128(_mm_unpacklo_epi64(in_a, in_b), _mm_unpackhi_epi64(in_a, in_b)), zero);
  const __m128i values = _mm_sub_epi64(plus, _mm_xor_si128(magnitudes, plus));
  // In range: 2^31 more is below 2^32.
  const long long top = static_cast<long long>(~uint64_t{0} << 32);
  const __m128i high = n > 1 ? _mm_set1_epi64x(top) : _mm_set_epi64x(0, top);
  over = _mm_or_si128(over, _mm_and_si128(_mm_add_epi64(values, _mm_set1_epi64x(0x80000000)), high));
  return _mm_shuffle_epi32(values, 0x08);  // (lanes 0, 2)
}

// A window's `tokens` (its lanes of 16; `ends` where they end) into o,
// where `room` values may be written; false where one is out of range.
inline bool convert_pairs16(const char* q, unsigned tokens, EachBit<Mask>& ends, int32_t* o, size_t room) {
  int before = -1;
  __m128i over = _mm_setzero_si128();
  for (unsigned done = 0; done < tokens; done += 2) {
    const unsigned n = tokens - done < 2 ? 1 : 2;
    const __m128i v = values16_pair(q, ends, before, n, over);
    if (room - done >= 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + done), v);
    } else {
      o[done] = _mm_cvtsi128_si32(v);
    }
  }
  return _mm_testz_si128(over, over);
}

}  // namespace
}  // namespace subsetmax
