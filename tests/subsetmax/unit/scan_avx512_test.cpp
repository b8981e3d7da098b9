// The AVX-512 kernel's converters alone: lanes of random digits, each
// token right-aligned with zero bytes before it, against their values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "scan.h"

namespace subsetmax {
void convert_avx512(int width, const unsigned char* digits, uint64_t* out);

namespace {

bool cpu_runs_avx512() {
  Kernels all[8];
  const size_t count = available_kernels(all, 8);
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(all[i].name, "avx512") == 0) return true;
  return false;
}

TEST(Avx512, Converters) {
  if (!cpu_runs_avx512()) GTEST_SKIP() << "this CPU does not run the AVX-512 kernel";
  std::mt19937 rng(4);
  struct Layout {
    int width, lanes, most;  // bytes a lane, lanes, most digits a token
  };
  for (const Layout l : {Layout{4, 16, 4}, Layout{8, 8, 8}, Layout{16, 4, 15}, Layout{6, 6, 10}}) {
    for (int round = 0; round < 20000; ++round) {
      unsigned char digits[64] = {};
      uint64_t want[16] = {}, got[16] = {};
      std::string shown;
      for (int lane = 0; lane < l.lanes; ++lane) {
        // Every length, all nines (the largest) and zeros among them.
        const int length = static_cast<int>(rng() % static_cast<unsigned>(l.most + 1));
        std::string token;
        for (int i = 0; i < length; ++i) token += static_cast<char>('0' + (round % 7 == 0 ? 9 : rng() % 10));
        shown += (lane ? " " : "") + token;
        for (int i = 0; i < length; ++i) want[lane] = want[lane] * 10 + static_cast<uint64_t>(token[static_cast<size_t>(i)] - '0');
        for (int i = 0; i < length; ++i) {
          const int from_end = length - 1 - i;  // 0: the last digit
          // Six-lane layout: the last eight digits in lanes of 8, the two
          // before them in lanes of 2 from byte 48.
          const int at = l.width != 6 ? lane * l.width + l.width - 1 - from_end
                         : from_end < 8 ? lane * 8 + 7 - from_end
                                        : 48 + lane * 2 + 1 - (from_end - 8);
          digits[at] = static_cast<unsigned char>(token[static_cast<size_t>(i)] - '0');
        }
      }
      convert_avx512(l.width, digits, got);
      for (int lane = 0; lane < l.lanes; ++lane)
        ASSERT_EQ(got[lane], want[lane]) << "lanes of " << l.width << ", lane " << lane << ", tokens: " << shown;
    }
  }
}

}  // namespace
}  // namespace subsetmax
