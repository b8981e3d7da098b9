// The reader's kernels for AVX-512 with VBMI2 (Ice Lake and later, Zen 4).
//
// In each 64-byte window, from where the last one's tokens ended, masks of
// white space, digits and signs give every complete token's start and end at
// once; vpcompressb lists their end and
// digit-start positions, vpermb places each token right-aligned in a 4-, 8-
// or 16-byte lane (as wide as the window's longest run of digits needs; for
// 9 to 12 digits, lanes of 8 and of 4), and multiply-adds convert 16, 8 or 4
// tokens at a time. Signs come from pext of
// the '-' positions onto the token starts.
#include "scan.h"

// (x86-64 only: its bit operations are on 64-bit registers.)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 takes the undefined vectors inside its own masked intrinsics for
// uninitialized variables (its bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <climits>

#include "closed_form.h"

#define SUBSETMAX_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace subsetmax {

namespace {

struct Tables {
  alignas(64) unsigned char iota[64];
  alignas(64) unsigned char rep[3][64];  // lane of each byte, for lanes of 4, 8, 16 bytes
  alignas(64) signed char off[3][64];    // byte within its lane, counted back from the lane's end
  alignas(64) signed char high_off[64];  // the same for lanes of 4 that end 8 bytes earlier
  constexpr Tables() : iota(), rep(), off(), high_off() {
    for (int b = 0; b < 64; ++b) {
      iota[b] = static_cast<unsigned char>(b);
      for (int w = 0; w < 3; ++w) {
        const int width = 4 << w;
        rep[w][b] = static_cast<unsigned char>(b / width);
        off[w][b] = static_cast<signed char>(b % width - (width - 1));
      }
      high_off[b] = static_cast<signed char>(b % 4 - 3 - 8);
    }
  }
};
constexpr Tables kTables;

SUBSETMAX_AVX512 inline __m512i load(const void* p) { return _mm512_load_si512(p); }

// The `n`-th (from 0) set bit of `mask`, as a position.
SUBSETMAX_AVX512 inline unsigned nth_bit(uint64_t mask, unsigned n) {
  return static_cast<unsigned>(_tzcnt_u64(_pdep_u64(uint64_t{1} << n, mask)));
}

SUBSETMAX_AVX512 inline uint64_t low_bits(unsigned n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

}  // namespace

SUBSETMAX_AVX512 size_t parse_ints_avx512(const char*& p, int32_t* out, size_t max) {
  const __m512i space_table = _mm512_broadcast_i32x4(
      _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0));
  const __m512i zero_char = _mm512_set1_epi8('0'), ten = _mm512_set1_epi8(10);
  const __m512i minus_char = _mm512_set1_epi8('-'), plus_char = _mm512_set1_epi8('+');
  const __m512i tens = _mm512_set1_epi16(0x010a);         // bytes 10, 1
  const __m512i hundreds = _mm512_set1_epi32(0x00010064);  // words 100, 1
  const __m512i iota = load(kTables.iota);
  const char* q = p;  // on a token's first byte or in white space, as callers stop
  size_t k = 0;
  while (k < max) {
    const __m512i v = _mm512_loadu_si512(q);
    const uint64_t space = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(space_table, v), v);
    const __m512i d = _mm512_sub_epi8(v, zero_char);
    const uint64_t digit = _mm512_cmplt_epu8_mask(d, ten);
    const uint64_t ns = ~space;
    const uint64_t starts = ns & ~(ns << 1);
    const uint64_t ends = ns & (space >> 1);  // last bytes of tokens that end in the window
    if (!ends) {
      if (!ns) {  // all white space
        q += 64;
        continue;
      }
      const unsigned s = static_cast<unsigned>(_tzcnt_u64(starts));
      if (s == 0) break;  // a token longer than the window
      q += s;
      continue;
    }
    const uint64_t minus = _mm512_cmpeq_epi8_mask(v, minus_char) & starts;
    const uint64_t sign = minus | (_mm512_cmpeq_epi8_mask(v, plus_char) & starts);
    const uint64_t body = ns & ~sign;  // must all be digits
    // Runs of 2, 4, 8 and 16 digit positions, from their first.
    const uint64_t run2 = body & body >> 1, run4 = run2 & run2 >> 2, run8 = run4 & run4 >> 4;
    const uint64_t run16 = run8 & run8 >> 8;
    // Left to the caller: a byte neither digit nor leading sign, a sign alone,
    // 16 digits or more.
    const uint64_t bad = (body & ~digit) | (sign & ends) | run16;
    uint64_t taken = ends & (bad ? low_bits(static_cast<unsigned>(_tzcnt_u64(bad))) : ~uint64_t{0});
    unsigned count = static_cast<unsigned>(_mm_popcnt_u64(taken));
    if (count > max - k) {
      count = static_cast<unsigned>(max - k);
      taken = _pdep_u64(low_bits(count), taken);
    }
    if (count == 0) break;  // the next token is for the caller
    const unsigned last_end = 63 - static_cast<unsigned>(__builtin_clzll(taken));
    const uint64_t region = low_bits(last_end + 1);
    const uint64_t first = starts & region;
    const uint64_t negative = _pext_u64(minus, first);
    const uint64_t digits_from = (first & ~sign) | ((first & sign) << 1);
    const __m512i end_at = _mm512_maskz_compress_epi8(taken, iota);
    const __m512i digits_at = _mm512_maskz_compress_epi8(digits_from, iota);
    // Lanes as wide as the longest token needs: up to 4 digits (0), 8 (1),
    // 12 (3: the last eight in lanes of 8, those before them in lanes of 4,
    // as full-range numbers have them), or 15 (2).
    unsigned wide = (run8 & body >> 8 & region) ? 2 : (run4 & body >> 4 & region) ? 1 : 0;
    if (wide == 2 && !(run8 & run4 >> 8 & body >> 12 & region)) wide = 3;
    const unsigned per = wide == 3 ? 8 : 16u >> wide;  // tokens a vector converts
    const unsigned lanes_of = wide == 3 ? 1 : wide;
    const __m512i rep = load(kTables.rep[lanes_of]), off = load(kTables.off[lanes_of]);
    for (unsigned done = 0, g = 0; done < count; ++g) {
      // Each token's bytes, right-aligned in its lane, zero before its digits.
      const __m512i lane = _mm512_add_epi8(rep, _mm512_set1_epi8(static_cast<char>(g * per)));
      const __m512i at = _mm512_add_epi8(_mm512_permutexvar_epi8(lane, end_at), off);
      const __mmask64 in_token = _mm512_cmpge_epi8_mask(at, _mm512_permutexvar_epi8(lane, digits_at));
      const __m512i digits = _mm512_maskz_permutexvar_epi8(in_token, at, d);
      const __m512i fours = _mm512_madd_epi16(_mm512_maddubs_epi16(digits, tens), hundreds);
      const unsigned n = count - done < per ? count - done : per;
      const uint64_t neg = negative >> done;
      if (wide == 3) {
        const __m512i low = _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)),
                                             _mm512_srli_epi64(fours, 32));
        // The digits before the last eight, in a 256-bit vector's lanes of 4.
        const __m256i lane4 = _mm256_add_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(kTables.rep[0])),
                                              _mm256_set1_epi8(static_cast<char>(g * 8)));
        const __m256i at4 = _mm256_add_epi8(_mm256_permutexvar_epi8(lane4, _mm512_castsi512_si256(end_at)),
                                            _mm256_load_si256(reinterpret_cast<const __m256i*>(kTables.high_off)));
        const __mmask32 in4 = _mm256_cmpge_epi8_mask(at4, _mm256_permutexvar_epi8(lane4, _mm512_castsi512_si256(digits_at)));
        const __m256i digits4 = _mm512_castsi512_si256(_mm512_maskz_permutexvar_epi8(in4, _mm512_castsi256_si512(at4), d));
        const __m256i high = _mm256_madd_epi16(_mm256_maddubs_epi16(digits4, _mm512_castsi512_si256(tens)),
                                               _mm512_castsi512_si256(hundreds));
        const __m512i whole = _mm512_add_epi64(_mm512_mul_epu32(_mm512_cvtepu32_epi64(high), _mm512_set1_epi64(100000000)), low);
        const __mmask8 lanes = static_cast<__mmask8>(neg);
        const __mmask8 valid = static_cast<__mmask8>(low_bits(n));
        // Out of range: a magnitude above INT32_MAX, or INT32_MAX + 1 when negative.
        const __m512i most = _mm512_set1_epi64(INT32_MAX);
        const __m512i limit = _mm512_mask_add_epi64(most, lanes, most, _mm512_set1_epi64(1));
        const unsigned over = _mm512_mask_cmpgt_epu64_mask(valid, whole, limit);
        const __m256i values = _mm512_cvtepi64_epi32(_mm512_mask_sub_epi64(whole, lanes, _mm512_setzero_si512(), whole));
        if (over) {  // the tokens before it only
          const unsigned j = static_cast<unsigned>(__builtin_ctz(over));
          _mm256_mask_storeu_epi32(out + k + done, static_cast<__mmask8>(low_bits(j)), values);
          k += done + j;
          p = q + nth_bit(first, done + j);
          return k;
        }
        _mm256_mask_storeu_epi32(out + k + done, valid, values);
      } else if (wide == 0) {
        const __m512i values = _mm512_mask_sub_epi32(fours, static_cast<__mmask16>(neg), _mm512_setzero_si512(), fours);
        _mm512_mask_storeu_epi32(out + k + done, static_cast<__mmask16>(low_bits(n)), values);
      } else if (wide == 1) {
        const __m512i eights = _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)), _mm512_srli_epi64(fours, 32));
        const __m256i values32 = _mm512_cvtepi64_epi32(eights);
        const __m256i values = _mm256_mask_sub_epi32(values32, static_cast<__mmask8>(neg), _mm256_setzero_si256(), values32);
        _mm256_mask_storeu_epi32(out + k + done, static_cast<__mmask8>(low_bits(n)), values);
      } else {
        // Per token: its high and low eight digits, twice; then, in both
        // 64-bit lanes, the high eight times 10^8 plus the low eight.
        const __m512i eights = _mm512_madd_epi16(_mm512_packus_epi32(fours, fours), _mm512_set1_epi32(0x00012710));
        const __m512i whole = _mm512_add_epi64(_mm512_mul_epu32(eights, _mm512_set1_epi64(100000000)), _mm512_srli_epi64(eights, 32));
        const __mmask8 lanes = static_cast<__mmask8>(_pdep_u64(neg & 15, 0x55));
        const __mmask8 valid = static_cast<__mmask8>(_pdep_u64(low_bits(n), 0x55));
        // Out of range: a magnitude above INT32_MAX, or INT32_MAX + 1 when negative.
        const __m512i most = _mm512_set1_epi64(INT32_MAX);
        const __m512i limit = _mm512_mask_add_epi64(most, lanes, most, _mm512_set1_epi64(1));
        const unsigned over = _mm512_mask_cmpgt_epu64_mask(valid, whole, limit);
        const __m512i signed_whole = _mm512_mask_sub_epi64(whole, lanes, _mm512_setzero_si512(), whole);
        const __m512i values = _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), signed_whole);
        if (over) {  // the tokens before it only
          const unsigned j = static_cast<unsigned>(__builtin_ctz(over)) / 2;
          _mm_mask_storeu_epi32(out + k + done, static_cast<__mmask8>(low_bits(j)), _mm512_castsi512_si128(values));
          k += done + j;
          p = q + nth_bit(first, done + j);
          return k;
        }
        _mm_mask_storeu_epi32(out + k + done, static_cast<__mmask8>(low_bits(n)), _mm512_castsi512_si128(values));
      }
      done += n;
    }
    k += count;
    q += last_end + 1;
    if (taken != ends) break;  // stopped short of the window's tokens
  }
  p = q;
  return k;
}

// Eight pairs a step, as add_pairs_avx2 does four.
SUBSETMAX_AVX512 void add_pairs_avx512(Summary& s, const int32_t* tokens, size_t pairs) {
  const uint64_t n = s.n + pairs;
  size_t i = 0;
  // Until the largest items are all kept, every item is kept.
  for (; i < pairs && s.top_size < kChain; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  const __m512i flip = _mm512_set1_epi64(static_cast<long long>(0x8000000080000000u));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_set1_epi64(0xffffffff);
  __m512i floor = _mm512_set1_epi64(static_cast<long long>(s.floor_key));
  __m512i last = _mm512_set1_epi64(static_cast<long long>(s.last_key));
  __m512i gain = zero;
  for (; i + 8 <= pairs; i += 8) {
    const __m512i w = _mm512_loadu_si512(tokens + 2 * i);
    const __m512i keys = _mm512_xor_si512(w, flip);
    unsigned hot = _mm512_cmpgt_epu64_mask(keys, floor) | _mm512_cmple_epu64_mask(keys, last);
    // Free: a load of 0 (even dwords) and a positive value (odd ones).
    // Free: a load of 0 (the low half) and so a positive value where the
    // whole word is positive.
    const __mmask8 free = _mm512_mask_cmpgt_epi64_mask(_mm512_testn_epi64_mask(w, low), w, zero);
    gain = _mm512_mask_add_epi64(gain, free, gain, _mm512_srli_epi64(w, 32));
    if (hot) {
      for (; hot; hot &= hot - 1) {
        const size_t j = i + static_cast<size_t>(__builtin_ctz(hot));
        consider(s, Item{tokens[2 * j + 1], tokens[2 * j]});
      }
      floor = _mm512_set1_epi64(static_cast<long long>(s.floor_key));
      last = _mm512_set1_epi64(static_cast<long long>(s.last_key));
    }
  }
  s.free_gain += _mm512_reduce_add_epi64(gain);
  for (; i < pairs; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  s.n = n;
}

// Line ends, 64 bytes a step: a CR, or an LF not after a CR.
SUBSETMAX_AVX512 uint64_t count_line_ends_avx512(const char* p, const char* e) {
  const __m512i cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
  uint64_t lines = 0;
  uint64_t cr_before = p[-1] == '\r';
  for (; e - p >= 64; p += 64) {
    const __m512i v = _mm512_loadu_si512(p);
    const uint64_t crs = _mm512_cmpeq_epi8_mask(v, cr);
    const uint64_t lfs = _mm512_cmpeq_epi8_mask(v, lf);
    lines += static_cast<uint64_t>(_mm_popcnt_u64(crs | (lfs & ~(crs << 1 | cr_before))));
    cr_before = crs >> 63;
  }
  return lines + count_line_ends_portable(p, e);
}

}  // namespace subsetmax

#endif
