// The read floor: reads a file or standard input to its end with read() in
// 1 MiB blocks and does nothing else, so the benchmark can say how much of a
// run is reading. Usage: subsetmax_read_floor [FILE]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  const int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> block(1 << 20);
  ssize_t got;
  while ((got = read(fd, block.data(), block.size())) > 0) {
  }
  return got < 0 ? 1 : 0;
}
