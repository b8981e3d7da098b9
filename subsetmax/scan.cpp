#include "scan.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace subsetmax {

// The sets of scan_*.cpp, each compiled for its own instruction set.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
extern const Kernels kAvx2Kernels, kSse41Kernels, kSse2Kernels;
#if defined(__x86_64__)
extern const Kernels kAvx512Kernels;
#endif
#endif
#if defined(__aarch64__)
extern const Kernels kNeonKernels;
#endif

namespace {

// The 8 bytes at p, first byte lowest.
inline uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// How many of the 8 bytes in v, from the lowest, are ASCII digits. A byte
// below '0' sets its top bit when '0' is taken away, one above '9' when 0x46
// is added; borrows and carries only run upward, past the first such byte.
inline unsigned digit_run(uint64_t v) {
  const uint64_t bad =
      ((v - 0x3030303030303030u) | (v + 0x4646464646464646u)) & 0x8080808080808080u;
  return bad ? static_cast<unsigned>(__builtin_ctzll(bad)) >> 3 : 8;
}

// The number written by the first `run` (1 to 8) ASCII digits of v.
inline uint64_t leading_digits(uint64_t v, unsigned run) {
  v <<= 64 - 8 * run;  // zero bytes read as leading zeros
  v = (v & 0x0f0f0f0f0f0f0f0fu) * 2561 >> 8;
  v = (v & 0x00ff00ff00ff00ffu) * 6553601 >> 16;
  return (v & 0x0000ffff0000ffffu) * 42949672960001u >> 32;
}

constexpr uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

}  // namespace

size_t parse_ints_portable(const char*& p, int32_t* out, size_t max) {
  const char* q = p;
  size_t k = 0;
  while (k < max) {
    while (is_space(*q)) ++q;
    const char* const token = q;
    const bool negative = *q == '-';
    q += negative | (*q == '+');
    const uint64_t low = load8(q);
    const unsigned run = digit_run(low);
    const uint64_t high = load8(q + 8);
    const unsigned high_run = run == 8 ? digit_run(high) : 0;
    const char* const after = q + run + high_run;
    // Sixteen digits may go on; so may a token that meets the byte after
    // the data.
    if ((run == 0) | (run + high_run == 16) || !is_space(*after)) {
      q = token;
      break;
    }
    uint64_t magnitude = leading_digits(low, run);
    if (high_run) magnitude = magnitude * kPow10[high_run] + leading_digits(high, high_run);
    if (magnitude > uint64_t{INT32_MAX} + negative) {
      q = token;
      break;
    }
    out[k++] = static_cast<int32_t>(negative ? 0 - magnitude : magnitude);
    q = after;
  }
  p = q;
  return k;
}

uint64_t count_line_ends_portable(const char* p, const char* e) {
  uint64_t lines = 0;
  for (; p < e; ++p) lines += (*p == '\r') | ((*p == '\n') & (p[-1] != '\r'));
  return lines;
}

namespace {

bool always() { return true; }
const Kernels kPortableKernels{parse_ints_portable, count_line_ends_portable, add_pairs, "portable", always};

// Every set this program has, best first.
const Kernels* const kBuilt[] = {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#if defined(__x86_64__)
    &kAvx512Kernels,
#endif
    &kAvx2Kernels, &kSse41Kernels, &kSse2Kernels,
#endif
#if defined(__aarch64__)
    &kNeonKernels,
#endif
    &kPortableKernels,
};

}  // namespace

size_t available_kernels(Kernels* out, size_t max) {
  size_t k = 0;
  for (const Kernels* set : kBuilt)
    if (k < max && set->runs()) out[k++] = *set;
  return k;
}

bool known_kernel(const char* name) {
  for (const Kernels* set : kBuilt)
    if (std::strcmp(set->name, name) == 0) return true;
  return false;
}

const char* forced_kernel() {
  const char* name = std::getenv("SUBSETMAX_KERNEL");
  return name && *name ? name : nullptr;
}

namespace {

constexpr size_t kMaxKernels = 8;

struct Available {
  Kernels k[kMaxKernels];
  size_t count;
  Available() : count(available_kernels(k, kMaxKernels)) {}
};

const Available& available() {
  static const Available all;
  return all;
}

}  // namespace

const Kernels* chosen_kernels() {
  static const Kernels* const chosen = []() -> const Kernels* {
    const Available& all = available();
    const char* name = forced_kernel();
    if (!name) return &all.k[0];
    for (size_t i = 0; i < all.count; ++i)
      if (std::strcmp(all.k[i].name, name) == 0) return &all.k[i];
    return nullptr;
  }();
  return chosen;
}

std::string kernel_names(bool every) {
  std::string names;
  if (every) {
    for (const Kernels* set : kBuilt) names += (names.empty() ? "" : ", ") + std::string(set->name);
    return names;
  }
  const Available& all = available();
  for (size_t i = 0; i < all.count; ++i) names += (i ? ", " : "") + std::string(all.k[i].name);
  return names;
}

}  // namespace subsetmax
