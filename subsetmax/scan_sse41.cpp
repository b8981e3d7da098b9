// The reader's kernels for SSE4.1, and SSE2 for counting lines: compiled for
// their own sets and chosen at run time, so the program runs on any x86.
#include "scan.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <climits>

#include "scan_align.h"

// What each set needs of the CPU: the compiler's target for its code, and
// the same features asked of the CPU before it is chosen.
#define SUBSETMAX_SSE41 __attribute__((target("sse4.1")))
#define SUBSETMAX_SSE2 __attribute__((target("sse2")))

namespace subsetmax {

namespace {

bool runs_sse41() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1");
}

bool runs_sse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}

// Bit i set where b[i] is white space, for the 64 bytes at b. A byte is
// white space when the entry at its low four bits is the byte itself: ' ' at
// 0, \t to \r at 9 to 13; bytes from 0x80 look up 0.
SUBSETMAX_SSE41 inline uint64_t space_mask(const char* b) {
  const __m128i table = _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
    const __m128i space = _mm_cmpeq_epi8(_mm_shuffle_epi8(table, v), v);
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(space))) << (16 * i);
  }
  return mask;
}

// 64 bytes a step: white-space masks give where every token starts and how
// long it is without reading the token first, so the tokens of a step do not
// wait on one another. Each token's 16 bytes are then checked against a
// digit mask, its digits aligned by a shuffle and summed by three
// multiply-adds in pairs, fours and eights.
}  // namespace

SUBSETMAX_SSE41 size_t parse_ints_sse41(const char*& p, int32_t* out, size_t max) {
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i tens = _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
  const __m128i hundreds = _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1);
  const __m128i ten_thousands = _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1);
  const char* b = p;
  uint64_t space = space_mask(b), next = space_mask(b + 64);
  uint64_t space_before = 1;  // callers stop on a token's first byte or in white space
  size_t k = 0;
  const char* last_end = p;  // just past the last token taken
  for (;;) {
    uint64_t starts = ~space & (space << 1 | space_before);
    while (starts) {
      const unsigned s = static_cast<unsigned>(__builtin_ctzll(starts));
      const char* const token = b + s;
      // White space from the token on: the rest of this step, then the next.
      const uint64_t rest = space >> s | (next << 1) << (63 - s);
      if ((rest == 0) | (k == max)) break;  // longer than 64 bytes, or enough
      const unsigned length = static_cast<unsigned>(__builtin_ctzll(rest));
      const bool negative = *token == '-';
      const unsigned sign = negative | (*token == '+');
      const unsigned n = length - sign;  // digits, if all of them are
      const __m128i d =
          _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(token + sign)), zero_char);
      const unsigned digits =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)));
      // 1 to 15 digits and nothing else; the byte after the data is no
      // digit, so a token that meets it stops here too.
      if ((n - 1 > 14) | ((~digits & ((1u << (n & 15)) - 1)) != 0)) break;
      const __m128i aligned =
          _mm_shuffle_epi8(d, _mm_load_si128(reinterpret_cast<const __m128i*>(kAlign.at[n])));
      const __m128i pairs = _mm_maddubs_epi16(aligned, tens);
      const __m128i fours = _mm_madd_epi16(pairs, hundreds);
      const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours, fours), ten_thousands);
      const uint64_t magnitude = static_cast<uint64_t>(_mm_cvtsi128_si32(eights)) * 100000000u +
                                 static_cast<uint32_t>(_mm_extract_epi32(eights, 1));
      if (magnitude > uint64_t{INT32_MAX} + negative) break;
      const uint64_t flip = 0 - uint64_t{negative};  // random signs: no branch
      out[k++] = static_cast<int32_t>((magnitude ^ flip) - flip);
      last_end = token + length;
      starts &= starts - 1;
    }
    if (starts) {
      p = k == max ? last_end : b + __builtin_ctzll(starts);
      return k;
    }
    space_before = space >> 63;
    b += 64;
    space = next;
    next = space_mask(b + 64);
  }
}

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

extern const Kernels kSse41Kernels{parse_ints_sse41, count_line_ends_sse2, add_pairs, "sse4.1", runs_sse41};
// The portable parser with SSE2's line count: any x86-64, and 32-bit x86 from the Pentium 4.
extern const Kernels kSse2Kernels{parse_ints_portable, count_line_ends_sse2, add_pairs, "sse2", runs_sse2};

}  // namespace subsetmax

#endif
