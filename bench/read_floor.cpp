// The read floor: reads a file or standard input to its end and does
// nothing else, so the benchmark can say how much of a run is reading.
// Usage: subsetmax_read_floor [FILE [THREADS]]
// One thread: read() in 1 MiB blocks. THREADS of them (a file only): each
// pread()s its share of the file in 256 KiB blocks, as the program's
// readers do on every CPU (blocks that stay in the cache).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20, kShareBlock = 1 << 18;

// Reads [from, to) of fd; false on an error.
bool read_share(int fd, off_t from, off_t to) {
  std::vector<char> block(kShareBlock);
  while (from < to) {
    const ssize_t got = pread(fd, block.data(), static_cast<size_t>(std::min<off_t>(kShareBlock, to - from)), from);
    if (got < 0) return false;
    if (got == 0) break;
    from += got;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  if (threads > 1) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      std::perror(argv[1]);
      return 1;
    }
    const off_t share = st.st_size / threads;
    std::vector<char> ok(static_cast<size_t>(threads), 0);
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i)
      helpers.emplace_back([&, i] { ok[static_cast<size_t>(i)] = read_share(fd, share * i, i + 1 == threads ? st.st_size : share * (i + 1)); });
    ok[0] = read_share(fd, 0, share);
    for (auto& helper : helpers) helper.join();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
      std::perror(argv[1]);
      return 1;
    }
    return 0;
  }
  std::vector<char> block(kBlock);
  ssize_t got;
  while ((got = read(fd, block.data(), block.size())) > 0) {
  }
  return got < 0 ? 1 : 0;
}
