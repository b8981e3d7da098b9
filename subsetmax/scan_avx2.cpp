// The reader's kernels for AVX2: the SSE4.1 kernel's way of finding tokens,
// converting two tokens a step in the two halves of a 256-bit register; the
// consumer compares four pairs a step.
#include "scan.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <climits>

#include "scan_align.h"

// What the set needs of the CPU: the compiler's target for its code, and
// the same features asked of the CPU before it is chosen.
#define SUBSETMAX_AVX2 __attribute__((target("avx2,bmi,popcnt")))

namespace subsetmax {

namespace {

bool runs_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

// Bit i set where b[i] is white space, for the 64 bytes at b (see the
// SSE4.1 kernel).
SUBSETMAX_AVX2 inline uint64_t space_mask(const char* b) {
  const __m256i table = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0,
                                         ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32));
  const uint32_t l = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, lo), lo)));
  const uint32_t h = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, hi), hi)));
  return uint64_t{h} << 32 | l;
}

SUBSETMAX_AVX2 inline __m256i two(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

SUBSETMAX_AVX2 inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// A key bound for signed compares: its top bit flipped.
SUBSETMAX_AVX2 inline __m256i bound(uint64_t key) {
  return _mm256_set1_epi64x(static_cast<long long>(key ^ (uint64_t{1} << 63)));
}

}  // namespace

SUBSETMAX_AVX2 size_t parse_ints_avx2(const char*& p, int32_t* out, size_t max) {
  const __m256i zero_char = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
  const __m256i tens = _mm256_set1_epi16(0x010a);
  const __m256i hundreds = _mm256_set1_epi32(0x00010064);
  const __m256i ten_thousands = _mm256_set1_epi32(0x00012710);
  const char* b = p;
  uint64_t space = space_mask(b), next = space_mask(b + 64);
  uint64_t space_before = 1;  // callers stop on a token's first byte or in white space
  size_t k = 0;
  const char* last_end = p;  // just past the last token taken
  for (;;) {
    uint64_t starts = ~space & (space << 1 | space_before);
    while (starts) {
      // Two tokens at a time: where each starts, and its length from the
      // white space after it (this step's, then the next's).
      const unsigned s0 = static_cast<unsigned>(__builtin_ctzll(starts));
      const uint64_t rest0 = space >> s0 | (next << 1) << (63 - s0);
      const uint64_t starts1 = starts & (starts - 1);
      const unsigned s1 = starts1 ? static_cast<unsigned>(__builtin_ctzll(starts1)) : s0;
      const uint64_t rest1 = space >> s1 | (next << 1) << (63 - s1);
      if ((rest0 == 0) | (k == max)) break;  // longer than 64 bytes, or enough
      const bool pair = starts1 && rest1 && k + 1 < max;
      const char* const t0 = b + s0;
      const char* const t1 = b + s1;
      const unsigned neg0 = *t0 == '-', sign0 = neg0 | (*t0 == '+');
      const unsigned neg1 = *t1 == '-', sign1 = neg1 | (*t1 == '+');
      const unsigned n0 = static_cast<unsigned>(__builtin_ctzll(rest0)) - sign0;
      const unsigned n1 = pair ? static_cast<unsigned>(__builtin_ctzll(rest1)) - sign1 : 1;
      const __m256i d = _mm256_sub_epi8(two(load16(t0 + sign0), load16(t1 + sign1)), zero_char);
      const uint32_t digits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d)));
      // 1 to 15 digits and nothing else; the byte after the data is no
      // digit, so a token that meets it stops here too.
      const bool ok0 = (n0 - 1 <= 14) & ((~digits & ((1u << (n0 & 15)) - 1)) == 0);
      const bool ok1 = pair & (n1 - 1 <= 14) & ((~(digits >> 16) & ((1u << (n1 & 15)) - 1)) == 0);
      if (!ok0) break;
      // (A second token too long for its row is not taken below.)
      const __m256i aligned = _mm256_shuffle_epi8(
          d, two(_mm_load_si128(reinterpret_cast<const __m128i*>(kAlign.at[n0])),
                 _mm_load_si128(reinterpret_cast<const __m128i*>(kAlign.at[n1 < 16 ? n1 : 16]))));
      const __m256i fours = _mm256_madd_epi16(_mm256_maddubs_epi16(aligned, tens), hundreds);
      const __m256i eights = _mm256_madd_epi16(_mm256_packus_epi32(fours, fours), ten_thousands);
      // 64-bit lanes 0 and 2: the high eight digits times 10^8 plus the low eight.
      const __m256i whole = _mm256_add_epi64(_mm256_mul_epu32(eights, _mm256_set1_epi64x(100000000)),
                                             _mm256_srli_epi64(eights, 32));
      alignas(32) uint64_t m[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(m), whole);
      if (m[0] > uint64_t{INT32_MAX} + neg0) break;
      const uint64_t flip0 = 0 - uint64_t{neg0};  // random signs: no branch
      out[k++] = static_cast<int32_t>((m[0] ^ flip0) - flip0);
      last_end = t0 + sign0 + n0;
      starts = starts1;
      if (!ok1 || m[2] > uint64_t{INT32_MAX} + neg1) continue;  // the second, alone, next time
      const uint64_t flip1 = 0 - uint64_t{neg1};
      out[k++] = static_cast<int32_t>((m[2] ^ flip1) - flip1);
      last_end = t1 + sign1 + n1;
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

// Line ends, 32 bytes a step: a CR, or an LF not after a CR.
SUBSETMAX_AVX2 uint64_t count_line_ends_avx2(const char* p, const char* e) {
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

// Four pairs a step: a load token and its value token read as one 64-bit
// word are the item's key with both sign bits flipped, so one compare with
// each bound turns most items away. Free values are summed in the vector.
SUBSETMAX_AVX2 void add_pairs_avx2(Summary& s, const int32_t* tokens, size_t pairs) {
  const uint64_t n = s.n + pairs;
  size_t i = 0;
  // Until the largest items are all kept, every item is kept.
  for (; i < pairs && s.top_size < kChain; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  // Signed compares: the key with its top bit flipped, that is the word
  // with only the load's sign bit flipped.
  const __m256i flip = _mm256_set1_epi64x(0x80000000);
  const __m256i zero = _mm256_setzero_si256();
  __m256i floor = bound(s.floor_key), last = bound(s.last_key), gain = zero;
  for (; i + 4 <= pairs; i += 4) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tokens + 2 * i));
    const __m256i keys = _mm256_xor_si256(w, flip);
    const __m256i hot = _mm256_or_si256(_mm256_cmpgt_epi64(keys, floor),
                                        _mm256_andnot_si256(_mm256_cmpgt_epi64(keys, last), _mm256_set1_epi64x(-1)));
    const __m256i free = _mm256_and_si256(_mm256_cmpeq_epi32(w, zero), _mm256_srli_epi64(_mm256_cmpgt_epi32(w, zero), 32));
    gain = _mm256_add_epi64(gain, _mm256_and_si256(_mm256_srli_epi64(w, 32), free));
    unsigned flagged = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(hot)));
    if (flagged) {
      for (; flagged; flagged &= flagged - 1) {
        const size_t j = i + static_cast<size_t>(__builtin_ctz(flagged));
        consider(s, Item{tokens[2 * j + 1], tokens[2 * j]});
      }
      floor = bound(s.floor_key);
      last = bound(s.last_key);
    }
  }
  alignas(32) uint64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), gain);
  s.free_gain += static_cast<int64_t>(sums[0] + sums[1] + sums[2] + sums[3]);
  for (; i < pairs; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  s.n = n;
}

extern const Kernels kAvx2Kernels{parse_ints_avx2, count_line_ends_avx2, add_pairs_avx2, "avx2", runs_avx2};

}  // namespace subsetmax

#endif
