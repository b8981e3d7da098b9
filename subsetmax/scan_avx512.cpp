// The reader's kernels for AVX-512 with VBMI2 (Ice Lake and later, Zen 4).
//
// In each 64-byte window, from where the last one's tokens ended, masks of
// white space, digits and signs give every complete token's start and end at
// once; vpcompressb lists their ends, and one vpermb places each token
// right-aligned in a lane as wide as the window's longest run of digits
// needs: 16 tokens in lanes of 4 bytes, 8 in lanes of 8, 6 of up to ten
// digits (full-range numbers) in lanes of 8 plus 2, or 4 in lanes of 16. A
// lane's bytes before its token are read at the white space after the token
// before it, which holds zero. Multiply-adds convert them. Signs come from
// pext of the '-' positions onto the token starts. Numbers of 5 to 10 digits
// go two windows a step.
//
// Each window waits on the one before it for its start, so what that start
// needs is kept short and what is rare is a branch, not a select. On Intel's
// cores port 5 (shuffles, compares into masks) limits the rest: one table
// lookup finds what is rare, and the tokens are bounded by their ends alone.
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

// What the set needs of the CPU: the compiler's target for its code, and
// the same features asked of the CPU before it is chosen.
#define SUBSETMAX_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace subsetmax {

namespace {

bool runs_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

struct Tables {
  alignas(64) unsigned char iota[64];
  alignas(64) unsigned char rep[3][64];  // lane of each byte, for lanes of 4, 8, 16 bytes
  // Byte within its lane, counted back from one past the lane's end.
  alignas(64) signed char off_past[3][64];
  // Six tokens of up to ten digits: their last eight in lanes of 8 (bytes 0
  // to 47), the two before those in lanes of 2 (48 to 59); bytes 60 to 63
  // point before any token (also in 128 bytes), so they stay zero.
  alignas(64) unsigned char rep6[64];
  alignas(64) signed char off6_past[64];
  // Bytes below 0x40 neither white space, digit nor sign: the top bit set.
  alignas(64) unsigned char odd[64];
  constexpr Tables() : iota(), rep(), off_past(), rep6(), off6_past(), odd() {
    for (int b = 0; b < 64; ++b) {
      iota[b] = static_cast<unsigned char>(b);
      for (int w = 0; w < 3; ++w) {
        const int width = 4 << w;
        rep[w][b] = static_cast<unsigned char>(b / width);
        off_past[w][b] = static_cast<signed char>(b % width - width);
      }
      rep6[b] = static_cast<unsigned char>(b < 48 ? b / 8 : b < 60 ? (b - 48) / 2 : 0);
      off6_past[b] = static_cast<signed char>(b < 48 ? b % 8 - 8 : b < 60 ? (b - 48) % 2 - 10 : -128);
      const bool plain = (b >= '\t' && b <= '\r') || b == ' ' || b == '+' || b == '-' || (b >= '0' && b <= '9');
      odd[b] = plain ? 0 : 0x80;
    }
  }
};
constexpr Tables kTables;

SUBSETMAX_AVX512 inline __m512i load(const void* p) { return _mm512_load_si512(p); }

// The `n`-th (from 0) set bit of `mask`, as a position.
SUBSETMAX_AVX512 inline unsigned nth_bit(uint64_t mask, unsigned n) {
  return static_cast<unsigned>(_tzcnt_u64(_pdep_u64(uint64_t{1} << n, mask)));
}

SUBSETMAX_AVX512 inline uint64_t low_bits(unsigned n) { return _bzhi_u64(~uint64_t{0}, n); }  // all from 64 on

// Where each byte of the tokens of `lane` is read, each token right-aligned
// in its lane as Tables::rep and off_past lay them out: a token's bytes end
// at `past` of its lane (one past its end); any before its first byte are
// read at `from` of its lane instead (the byte after the token before it,
// white space; -1, the last byte read, for the first token).
SUBSETMAX_AVX512 inline __m512i token_bytes(__m512i lane, __m512i off, __m512i past, __m512i from) {
  return _mm512_max_epi8(_mm512_add_epi8(_mm512_permutexvar_epi8(lane, past), off),
                         _mm512_permutexvar_epi8(lane, from));
}

// Those tokens' digits, zero before each, from z: zero but for digits, and
// zero at byte 63.
SUBSETMAX_AVX512 inline __m512i gather_from(__m512i lane, __m512i off, __m512i past, __m512i from, __m512i z) {
  return _mm512_permutexvar_epi8(token_bytes(lane, off, past, from), z);
}

// The lanes of the tokens from the `first`-th on.
SUBSETMAX_AVX512 inline __m512i lanes_from(__m512i rep, unsigned first) {
  return first ? _mm512_add_epi8(rep, _mm512_set1_epi8(static_cast<char>(first))) : rep;
}

// The same over 128 bytes, from z0 and z1 (zero at byte 127 instead).
SUBSETMAX_AVX512 inline __m512i gather_from(__m512i lane, __m512i off, __m512i past, __m512i from, __m512i z0,
                                            __m512i z1) {
  return _mm512_permutex2var_epi8(z0, token_bytes(lane, off, past, from), z1);
}

// Bit i set where byte i of a or of b is neither white space as it is,
// digit nor sign: below 0x40 by `table` (Tables::odd), all from 0x40 (0x40
// added with saturation sets their top bit).
SUBSETMAX_AVX512 inline uint64_t odd_bytes(__m512i a, __m512i b, __m512i table) {
  return _mm512_movepi8_mask(_mm512_ternarylogic_epi32(_mm512_permutexvar_epi8(a, table), _mm512_permutexvar_epi8(b, table),
                                                       _mm512_adds_epu8(_mm512_max_epu8(a, b), _mm512_set1_epi8(64)), 0xfe));
}

// The positions of the set bits of (low, high), as bytes, in order, each
// plus `first` (its position, or one past it); -1 after the last.
SUBSETMAX_AVX512 inline __m512i positions(uint64_t low, uint64_t high, __m512i first, __m512i first64) {
  const __mmask64 after_low = ~low_bits(static_cast<unsigned>(_mm_popcnt_u64(low)));
  return _mm512_mask_expand_epi8(_mm512_maskz_compress_epi8(low, first), after_low,
                                 _mm512_mask_compress_epi8(_mm512_set1_epi8(-1), high, first64));
}

// A window's tokens, from its white space (bit i: byte i) and the bits
// just outside it: whether the byte before is white space (a token may
// start at the first byte), whether the byte after is (a token may end at
// the last). Written once for every width the kernel steps by.
struct Bounds {
  uint64_t starts;  // first bytes of tokens
  uint64_t ends;    // last bytes of tokens that end here
};
SUBSETMAX_AVX512 inline Bounds bounds(uint64_t space, uint64_t space_before, uint64_t space_after) {
  return Bounds{~space & (space << 1 | space_before), ~space & (space >> 1 | space_after << 63)};
}

// Bytes left to the caller: neither white space, digit nor leading sign;
// a sign alone.
SUBSETMAX_AVX512 inline uint64_t bad_bytes(uint64_t space, uint64_t digit, uint64_t sign, uint64_t ends) {
  return ~(space | digit | sign) | (sign & ends);
}

// The same where no byte is odd (odd_bytes): every byte neither white space
// nor digit is then a sign, left to the caller unless it starts a token
// and does not end it.
SUBSETMAX_AVX512 inline uint64_t bad_plain_bytes(uint64_t space, uint64_t digit, uint64_t starts, uint64_t ends) {
  return ~(space | digit) & ~(starts & ~ends);
}

// The converters, each from tokens' digits right-aligned in lanes with zero
// bytes before them (as gather_from() lays them out).

// Sixteen lanes of 4 bytes: their values, as 32-bit lanes.
SUBSETMAX_AVX512 inline __m512i four_digit_values(__m512i digits) {
  return _mm512_madd_epi16(_mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010a)), _mm512_set1_epi32(0x00010064));
}

// Eight lanes of 8 bytes: their values, as 64-bit lanes.
SUBSETMAX_AVX512 inline __m512i eight_digit_values(__m512i digits) {
  const __m512i fours = four_digit_values(digits);
  return _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)), _mm512_srli_epi64(fours, 32));
}

// Four lanes of 16 bytes: their values, in 64-bit lanes 0 to 3.
SUBSETMAX_AVX512 inline __m512i fifteen_digit_values(__m512i digits) {
  const __m512i fours = four_digit_values(digits);
  // Per token: its high and low eight digits, twice; then, in every other
  // 64-bit lane, the high eight times 10^8 plus the low eight.
  const __m512i eights = _mm512_madd_epi16(_mm512_packus_epi32(fours, fours), _mm512_set1_epi32(0x00012710));
  const __m512i whole =
      _mm512_add_epi64(_mm512_mul_epu32(eights, _mm512_set1_epi64(100000000)), _mm512_srli_epi64(eights, 32));
  return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 0, 0, 0, 0), whole);
}

// The magnitudes of six tokens laid out as Tables::rep6 and off6 lay them
// out, in 64-bit lanes 0 to 5.
SUBSETMAX_AVX512 inline __m512i six_magnitudes(__m512i digits) {
  const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010a));    // bytes 10, 1
  const __m512i fours = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));  // words 100, 1
  const __m512i low = _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)), _mm512_srli_epi64(fours, 32));
  // (Words 24 to 31, each to the low word of a 64-bit lane: one shuffle.)
  __m512i words = _mm512_setr_epi64(24, 25, 26, 27, 28, 29, 30, 31);
  __asm__("" : "+v"(words));  // (else the compiler makes it two shuffles)
  const __m512i high = _mm512_maskz_permutexvar_epi16(0x11111111, words, pairs);
  return _mm512_add_epi64(_mm512_mul_epu32(high, _mm512_set1_epi64(100000000)), low);
}

// Stores the signed values of the `valid` magnitudes (64-bit lanes) up to the
// first out of range: a magnitude above INT32_MAX, or INT32_MAX + 1 when
// negative. Returns the lanes out of range.
SUBSETMAX_AVX512 inline unsigned store_checked(__m512i whole, unsigned negative, unsigned valid_lanes, int32_t* out) {
  const __mmask8 lanes = static_cast<__mmask8>(negative);
  __mmask8 valid = static_cast<__mmask8>(valid_lanes);
  const __m512i most = _mm512_set1_epi64(INT32_MAX);
  const __m512i limit = _mm512_mask_add_epi64(most, lanes, most, _mm512_set1_epi64(1));
  const unsigned over = _mm512_mask_cmpgt_epu64_mask(valid, whole, limit);
  if (__builtin_expect(over != 0, 0)) valid &= static_cast<__mmask8>(low_bits(static_cast<unsigned>(__builtin_ctz(over))));
  const __m256i values = _mm512_cvtepi64_epi32(whole);
  _mm256_mask_storeu_epi32(out, valid, _mm256_mask_sub_epi32(values, lanes, _mm256_setzero_si256(), values));
  return over;
}

// Two windows a step, so that they wait once on where the last ended: for
// numbers of 5 to 10 digits and nothing rare. Steps from q (as
// parse_ints_avx512 keeps it) while it can, and returns k with the tokens
// taken; clears `two` where it sees none of more than four digits. A
// function of its own, so that the one-window loop keeps its registers.
SUBSETMAX_AVX512 __attribute__((noinline)) size_t two_window_steps(const char*& at, int32_t* out, size_t k,
                                                                  size_t max, bool& two) {
  const char* q = at;  // (in a register, not through the reference)
  const __m512i zero_char = _mm512_set1_epi8('0'), ten = _mm512_set1_epi8(10);
  const __m512i minus_char = _mm512_set1_epi8('-');
  const __m512i iota = load(kTables.iota), rep6 = load(kTables.rep6), off6_past = load(kTables.off6_past);
  const __m512i iota_less_one = _mm512_sub_epi8(iota, _mm512_set1_epi8(1));
  const __m512i iota_plus_one = _mm512_add_epi8(iota, _mm512_set1_epi8(1));
  const __m512i iota64_plus_one = _mm512_add_epi8(iota, _mm512_set1_epi8(65)), six_bytes = _mm512_set1_epi8(6);
  const __m512i odd_table = load(kTables.odd), eleven = _mm512_set1_epi8(11);
  const __m512i twelve_bytes = _mm512_set1_epi8(12), zero = _mm512_setzero_si512();
  // Lanes 0 to 5 of two vectors of 64-bit lanes, as 32-bit lanes 0 to 11.
  const __m512i twelve_of_two = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 16, 18, 20, 22, 24, 26, 0, 0, 0, 0);
  while (k < max) {
    const __m512i v0 = _mm512_loadu_si512(q), v1 = _mm512_loadu_si512(q + 64);
    uint64_t s0 = _mm512_cmple_epu8_mask(v0, _mm512_set1_epi8(' '));
    uint64_t s1 = _mm512_cmple_epu8_mask(v1, _mm512_set1_epi8(' '));
    __asm__("" : "+r"(s0), "+r"(s1));  // moved out of the mask registers once
    const __m512i d0 = _mm512_sub_epi8(v0, zero_char), d1 = _mm512_sub_epi8(v1, zero_char);
    uint64_t digit0 = _mm512_cmplt_epu8_mask(d0, ten), digit1 = _mm512_cmplt_epu8_mask(d1, ten);
    uint64_t minus0 = _mm512_cmpeq_epi8_mask(v0, minus_char), minus1 = _mm512_cmpeq_epi8_mask(v1, minus_char);
    __asm__("" : "+r"(digit0), "+r"(digit1), "+r"(minus0), "+r"(minus1));
    // The second half goes on from the first; the byte after it is taken
    // for a token's (so no token ends at its last byte).
    const Bounds w0 = bounds(s0, 1, s1 & 1);
    const Bounds w1 = bounds(s1, s0 >> 63, 0);
    const uint64_t ends0 = w0.ends, ends1 = w1.ends, starts0 = w0.starts, starts1 = w1.starts;
    const uint64_t odd = odd_bytes(v0, v1, odd_table);
    // (Used only where no byte is odd.)
    const uint64_t misplaced = bad_plain_bytes(s0, digit0, starts0, ends0) | bad_plain_bytes(s1, digit1, starts1, ends1);
    const unsigned count0 = static_cast<unsigned>(_mm_popcnt_u64(ends0));
    const unsigned count = count0 + static_cast<unsigned>(_mm_popcnt_u64(ends1));
    if (__builtin_expect(ends1 != 0 && misplaced == 0 && odd == 0 &&
                             count <= max - k,
                         1)) {
      // One past each token's end, and the byte after the token before it
      // (-1 for the first: lane 63 of `past` is past the last token).
      const __m512i past = positions(ends0, ends1, iota_plus_one, iota64_plus_one);
      const __m512i from = _mm512_permutexvar_epi8(iota_less_one, past);
      // A token has 11 digits or more (too many for the lanes below) where
      // the byte 11 before its end's past is one of its bytes and a digit.
      const __m512i eleventh = _mm512_sub_epi8(past, eleven);
      const __mmask64 long_ones = _mm512_mask_cmplt_epu8_mask(
          _mm512_cmpgt_epi8_mask(eleventh, from), _mm512_permutex2var_epi8(d0, eleventh, d1), ten);
      // Tokens of up to 4 digits go faster by one window: where none here
      // spans 6 bytes with the white space before it, that is the way on.
      const __mmask64 wide = _mm512_cmpge_epi8_mask(_mm512_sub_epi8(past, from), six_bytes);
      if (__builtin_expect(_kortestz_mask64_u8(long_ones, 0) && !_kortestz_mask64_u8(wide, 0), 1)) {
        const uint64_t negative = _pext_u64(minus0, starts0) | _pext_u64(minus1, starts1) << _mm_popcnt_u64(starts0);
        // White space and signs become 0, digits their values.
        const __m512i z0 = _mm512_subs_epu8(v0, zero_char);
        const __m512i z1 = _mm512_maskz_subs_epu8(~(uint64_t{1} << 63), v1, zero_char);
        // Twelve tokens a step, in two vectors of six, stored at once.
        __m512i lane = rep6, all = _mm512_setzero_si512();
        unsigned done = 0;
        do {
          const __m512i a = six_magnitudes(gather_from(lane, off6_past, past, from, z0, z1));
          const __m512i b = six_magnitudes(gather_from(_mm512_add_epi8(lane, six_bytes), off6_past, past, from, z0, z1));
          all = _mm512_ternarylogic_epi64(all, a, b, 0xfe);
          const __m512i values = _mm512_permutex2var_epi32(a, twelve_of_two, b);
          _mm512_mask_storeu_epi32(out + k + done, static_cast<__mmask16>(_bzhi_u32(0xfff, count - done)),
                                   _mm512_mask_sub_epi32(values, static_cast<__mmask16>(negative >> done), zero, values));
          lane = _mm512_add_epi8(lane, twelve_bytes);
          done += 12;
        } while (done < count);
        // A magnitude of 2^31 or more is out of range, or the least int32_t
        // (rare): the one-window step reads them one group at a time.
        if (__builtin_expect(_mm512_test_epi64_mask(all, _mm512_set1_epi64(~int64_t{INT32_MAX})) == 0, 1)) {
          k += count;
          if (k == max) {  // just past the last token, as the caller expects
            q += 128 - static_cast<unsigned>(__builtin_clzll(ends1));
            break;
          }
          // Else on to the second window's last white space: after every
          // token taken, before any not, and one step shorter than to the
          // last token's end for the next step to wait on.
          q += 127 - static_cast<unsigned>(__builtin_clzll(s1));
          continue;
        }
      } else if (_kortestz_mask64_u8(wide, 0)) {
        two = false;
      }
    }
    break;  // for one window
  }
  at = q;
  return k;
}

}  // namespace

// What a person changing this needs to keep:
// - q stands just past the last token taken, or in white space before the
//   next token; so the byte before a window is white space (or the end of a
//   token taken), and bounds() is told so. A window's start hangs on where
//   the last window's tokens ended: keep what that needs short.
// - A window takes the tokens that end in it (`taken`, from `ends`), in
//   order; their starts are the first bits of `starts`, one each (a bad
//   byte among them stops the window at the token before it). Between two
//   tokens there is only white space, and a sign before a token's digits.
// - Values are stored for whole groups of tokens: at most `count` of them,
//   and count <= max - k, so never past max. Where a group holds a number
//   out of range, or the two-window step falls back to one window, values
//   past those returned may have been stored: the caller takes only the
//   count returned, and the next call overwrites them.
// - On return, p is where the plain reading leaves it: just past the last
//   token when max were taken, else on the first byte of the token not
//   taken.
SUBSETMAX_AVX512 size_t parse_ints_avx512(const char*& p, int32_t* out, size_t max) {
  const __m512i space_table = _mm512_broadcast_i32x4(
      _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0));
  const __m512i zero_char = _mm512_set1_epi8('0'), ten = _mm512_set1_epi8(10);
  const __m512i minus_char = _mm512_set1_epi8('-'), plus_char = _mm512_set1_epi8('+');
  const __m512i iota = load(kTables.iota), zero = _mm512_setzero_si512();
  const __m512i rep4 = load(kTables.rep[0]), off4 = load(kTables.off_past[0]);
  const __m512i rep8 = load(kTables.rep[1]), off8 = load(kTables.off_past[1]);
  const __m512i rep16 = load(kTables.rep[2]), off16 = load(kTables.off_past[2]);
  const __m512i rep6 = load(kTables.rep6), off6 = load(kTables.off6_past);
  const __m512i iota_less_one = _mm512_sub_epi8(iota, _mm512_set1_epi8(1));
  const __m512i iota_plus_one = _mm512_add_epi8(iota, _mm512_set1_epi8(1)), minus_one = _mm512_set1_epi8(-1);
  const __m512i odd_table = load(kTables.odd);
  const char* q = p;  // on a token's first byte or in white space, as callers stop
  size_t k = 0;
  bool two = false;  // numbers of 5 to 10 digits were last seen
  // q is just past the last token taken, or in white space before the next.
  while (k < max) {
    if (two) {
      k = two_window_steps(q, out, k, max, two);
      if (k == max) break;
    }
    const __m512i v = _mm512_loadu_si512(q);
    // The next window hangs on `space`: a quick test that takes control
    // bytes for white space too, corrected, off that path, where they are.
    uint64_t space = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(' '));
    const uint64_t odd = odd_bytes(v, v, odd_table);  // (rare)
    if (__builtin_expect(odd != 0, 0)) {
      __asm__ volatile("");  // a branch, not a select: a select would wait on both tests
      space = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(space_table, v), v);
    }
    const uint64_t ns = ~space;
    // (As bounds() gives them: the byte after the window taken for a token's.)
    const uint64_t ends = ns & (space >> 1);  // last bytes of tokens that end in the window
    if (!ends) {
      if (!ns) {  // all white space
        q += 64;
        continue;
      }
      const unsigned s = static_cast<unsigned>(_tzcnt_u64(ns & ~(ns << 1)));
      if (s == 0) break;  // a token longer than the window
      q += s;
      continue;
    }
    const uint64_t digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, zero_char), ten);
    const uint64_t starts = bounds(space, 1, 0).starts;
    const uint64_t minus = _mm512_cmpeq_epi8_mask(v, minus_char);
    // Runs of 2, 4 and 8 digits, from their first; runs of 9 and of 11 or more.
    const uint64_t run2 = digit & digit >> 1, run4 = run2 & run2 >> 2, run8 = run4 & run4 >> 4;
    const uint64_t nine = run8 & digit >> 8, eleven = nine & nine >> 2;
    // Left to the caller: a byte neither white space, digit nor leading sign;
    // a sign alone; 16 digits or more.
    uint64_t bad = __builtin_expect(odd == 0, 1)
                       ? bad_plain_bytes(space, digit, starts, ends)
                       : bad_bytes(space, digit, (minus | _mm512_cmpeq_epi8_mask(v, plus_char)) & starts, ends);
    if (eleven) bad |= run8 & run8 >> 8;
    // The next window's start hangs on `taken`; what is rare stays off that path.
    uint64_t taken = ends;
    if (__builtin_expect(bad != 0 || max - k < 32, 0)) {  // a window ends at most 32 tokens
      if (bad) taken &= low_bits(static_cast<unsigned>(_tzcnt_u64(bad)));
      if (static_cast<unsigned>(_mm_popcnt_u64(taken)) > max - k) taken = _pdep_u64(low_bits(static_cast<unsigned>(max - k)), taken);
      if (!taken) break;  // the next token is for the caller
    }
    const unsigned count = static_cast<unsigned>(_mm_popcnt_u64(taken));
    // Each token's sign; one past each token's end, and the byte after the
    // token before it (-1 for the first: lane 63 of `past` is past the last
    // token).
    const uint64_t negative = _pext_u64(minus, starts);
    const __m512i past = _mm512_mask_compress_epi8(minus_one, taken, iota_plus_one);
    const __m512i from = _mm512_permutexvar_epi8(iota_less_one, past);
    // White space and signs become 0, digits their values; byte 63 is
    // never a token's (none ends there).
    const __m512i z = _mm512_maskz_subs_epu8(~(uint64_t{1} << 63), v, zero_char);
    // Groups of tokens as many as a vector converts; the first always.
    unsigned done = 0, over = 0;
    if (!(run4 & digit >> 4)) {  // up to 4 digits: 16 tokens a vector
      do {
        const __m512i values = four_digit_values(gather_from(lanes_from(rep4, done), off4, past, from, z));
        _mm512_mask_storeu_epi32(out + k + done, static_cast<__mmask16>(_bzhi_u32(0xffff, count - done)),
                                 _mm512_mask_sub_epi32(values, static_cast<__mmask16>(negative >> done), zero, values));
        done += 16;
      } while (done < count);
    } else if (!nine) {  // up to 8: 8 a vector
      do {
        const __m256i values = _mm512_cvtepi64_epi32(eight_digit_values(gather_from(lanes_from(rep8, done), off8, past, from, z)));
        _mm256_mask_storeu_epi32(out + k + done, static_cast<__mmask8>(_bzhi_u32(0xff, count - done)),
                                 _mm256_mask_sub_epi32(values, static_cast<__mmask8>(negative >> done), _mm512_castsi512_si256(zero), values));
        done += 8;
      } while (done < count);
    } else if (!eleven) {  // up to 10, as full-range numbers have: 6 a vector
      two = true;
      do {
        const __m512i whole = six_magnitudes(gather_from(lanes_from(rep6, done), off6, past, from, z));
        over = store_checked(whole, static_cast<unsigned>(negative >> done), _bzhi_u32(0x3f, count - done), out + k + done);
        done += 6;
      } while (done < count && !over);
      if (over) done -= 6;
    } else {  // up to 15: 4 a vector
      do {
        const __m512i four = fifteen_digit_values(gather_from(lanes_from(rep16, done), off16, past, from, z));
        over = store_checked(four, static_cast<unsigned>(negative >> done), _bzhi_u32(0xf, count - done), out + k + done);
        done += 4;
      } while (done < count && !over);
      if (over) done -= 4;
    }
    if (__builtin_expect(over != 0, 0)) {  // the tokens before it only
      const unsigned stop = done + static_cast<unsigned>(__builtin_ctz(over));
      p = q + nth_bit(starts, stop);
      return k + stop;
    }
    k += count;
    if (__builtin_expect(taken != ends || k == max, 0)) {  // just past the last token taken
      q += 64 - static_cast<unsigned>(__builtin_clzll(taken));
      break;
    }
    // Else on to the window's last white space: after every token taken,
    // and one step shorter than to the last token's end for the next
    // window to wait on.
    q += 63 - static_cast<unsigned>(__builtin_clzll(space));
  }
  // Short of max, on the first byte of the token not taken (at most a
  // window on: whole windows of white space were stepped over above).
  if (k < max)
    while (is_space(*q)) ++q;
  p = q;
  return k;
}

// The items of pairs w (as 64-bit words: the load low) with load 0 and a
// positive value: that value, else 0.
SUBSETMAX_AVX512 inline __m512i free_values(__m512i w) {
  const __mmask8 free = _mm512_mask_cmpgt_epi64_mask(_mm512_testn_epi64_mask(w, _mm512_set1_epi64(0xffffffff)), w,
                                                     _mm512_setzero_si512());
  return _mm512_maskz_srli_epi64(free, w, 32);
}

// Hands the items of pairs `at` to `at` + 7, `keys` their keys, that may be
// kept, by the summary's bounds `floor` and `last` (or older ones), to
// consider().
SUBSETMAX_AVX512 inline void consider_hot(Summary& s, const int32_t* tokens, size_t at, __m512i keys, __m512i floor,
                                          __m512i last) {
  for (unsigned hot = _mm512_cmpgt_epu64_mask(keys, floor) | _mm512_cmple_epu64_mask(keys, last); hot; hot &= hot - 1) {
    const size_t j = at + static_cast<size_t>(__builtin_ctz(hot));
    consider(s, Item{tokens[2 * j + 1], tokens[2 * j]});
  }
}

// Thirty-two pairs a step, most of them turned away by two compares of the
// block's least and largest keys; then eight a step, as add_pairs_avx2
// does four.
SUBSETMAX_AVX512 void add_pairs_avx512(Summary& s, const int32_t* tokens, size_t pairs) {
  const uint64_t n = s.n + pairs;
  size_t i = 0;
  // Until the largest items are all kept, every item is kept.
  for (; i < pairs && s.top_size < kChain; ++i) add(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  const __m512i flip = _mm512_set1_epi64(static_cast<long long>(0x8000000080000000u));
  const __m512i low = _mm512_set1_epi64(0xffffffff);
  __m512i floor = _mm512_set1_epi64(static_cast<long long>(s.floor_key));
  __m512i last = _mm512_set1_epi64(static_cast<long long>(s.last_key));
  __m512i gain = _mm512_setzero_si512();
  for (; i + 32 <= pairs; i += 32) {
    __m512i w[4], keys[4];
    for (int v = 0; v < 4; ++v) {
      w[v] = _mm512_loadu_si512(tokens + 2 * i + 16 * v);
      keys[v] = _mm512_xor_si512(w[v], flip);
    }
    const __m512i most = _mm512_max_epu64(_mm512_max_epu64(keys[0], keys[1]), _mm512_max_epu64(keys[2], keys[3]));
    const __m512i least = _mm512_min_epu64(_mm512_min_epu64(keys[0], keys[1]), _mm512_min_epu64(keys[2], keys[3]));
    // A load of 0 in some lane of some pair, as the least unsigned load.
    const __m512i loads = _mm512_min_epu32(_mm512_min_epu32(w[0], w[1]), _mm512_min_epu32(w[2], w[3]));
    if (__builtin_expect(_mm512_testn_epi64_mask(loads, low) != 0, 0))
      for (int v = 0; v < 4; ++v) gain = _mm512_add_epi64(gain, free_values(w[v]));
    if (__builtin_expect(_mm512_cmpgt_epu64_mask(most, floor) | _mm512_cmple_epu64_mask(least, last), 0)) {
      for (int v = 0; v < 4; ++v) consider_hot(s, tokens, i + 8 * static_cast<size_t>(v), keys[v], floor, last);
      floor = _mm512_set1_epi64(static_cast<long long>(s.floor_key));
      last = _mm512_set1_epi64(static_cast<long long>(s.last_key));
    }
  }
  for (; i + 8 <= pairs; i += 8) {
    const __m512i w = _mm512_loadu_si512(tokens + 2 * i);
    gain = _mm512_add_epi64(gain, free_values(w));
    consider_hot(s, tokens, i, _mm512_xor_si512(w, flip), floor, last);
    floor = _mm512_set1_epi64(static_cast<long long>(s.floor_key));
    last = _mm512_set1_epi64(static_cast<long long>(s.last_key));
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

// For tests: one converter alone (lanes of `width` bytes: 4, 8, 16, or 6
// for the layout of six_magnitudes), on 64 bytes of digits laid out as it
// takes them, into out[0] to out[lanes - 1].
SUBSETMAX_AVX512 void convert_avx512(int width, const unsigned char* digits, uint64_t* out) {
  const __m512i d = _mm512_loadu_si512(digits);
  alignas(64) uint64_t wide[8];
  alignas(64) uint32_t narrow[16];
  switch (width) {
    case 4:
      _mm512_store_si512(narrow, four_digit_values(d));
      for (int i = 0; i < 16; ++i) out[i] = narrow[i];
      return;
    case 8:
      _mm512_store_si512(wide, eight_digit_values(d));
      break;
    case 16:
      _mm512_store_si512(wide, fifteen_digit_values(d));
      break;
    default:
      _mm512_store_si512(wide, six_magnitudes(d));
  }
  for (int i = 0; i < 8; ++i) out[i] = wide[i];
}

extern const Kernels kAvx512Kernels{parse_ints_avx512, count_line_ends_avx512, add_pairs_avx512, "avx512",
                                    runs_avx512};

}  // namespace subsetmax

#endif
