// The parsing kernels alone, away from reading and from the machine's memory:
// the first 256 KiB of a file, parsed and summed up over and over (about
// 60 MB of text a run) by every kernel this CPU runs, the kernels taking
// turns run by run. Prints each one's fastest and median run, in ns a
// number. Usage: subsetmax_kernel_speed FILE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "closed_form.h"
#include "read_loop.h"
#include "scan.h"

using namespace subsetmax;

namespace {

// ns a number for one run of `k` over `text` (its bytes laid out as the
// reader lays them: white space before, the sentinel after, room to read on).
double run(const Kernels& k, const char* text, size_t size, size_t repeats, uint64_t& numbers) {
  const auto start = std::chrono::steady_clock::now();
  int32_t out[kBatch];  // as the program parses
  Summary s;
  numbers = 0;
  for (size_t r = 0; r < repeats; ++r) {
    const char* p = text;
    for (size_t got; p < text + size && (got = k.parse_ints(p, out, kBatch)) > 0;) {
      k.add_pairs(s, out, got / 2);
      numbers += got;
    }
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return numbers ? took.count() / static_cast<double>(numbers) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: subsetmax_kernel_speed FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr size_t kBlock = 256 << 10;
  std::vector<char> bytes(kUnderread + kBlock + 1 + kOverread, ' ');
  char* text = bytes.data() + kUnderread;
  size_t size = std::fread(text, 1, kBlock, f);
  std::fclose(f);
  while (size && !is_space(text[size - 1])) --size;  // whole numbers only
  text[size] = '#';
  if (!size) {
    std::fprintf(stderr, "%s: no whole number in its first 256 KiB\n", argv[1]);
    return 1;
  }
  Kernels all[8];
  const size_t count = available_kernels(all, 8);
  const size_t repeats = std::max<size_t>(1, (60u << 20) / size);
  std::vector<std::vector<double>> times(count);
  uint64_t numbers = 0;
  for (int r = 0; r < runs; ++r)
    for (size_t k = 0; k < count; ++k) times[k].push_back(run(all[k], text, size, repeats, numbers));
  std::printf("%zu numbers a run, %d runs each\n", static_cast<size_t>(numbers), runs);
  for (size_t k = 0; k < count; ++k) {
    std::sort(times[k].begin(), times[k].end());
    std::printf("%-9s fastest %5.2f ns a number, median %5.2f\n", all[k].name, times[k].front(),
                times[k][times[k].size() / 2]);
  }
}
