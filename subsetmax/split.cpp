#include "split.h"

#include "scan.h"

#ifdef _WIN32

// The Windows program reads on one core.
namespace subsetmax {
bool split_start(Input&) { return false; }
uint64_t set_split_min(uint64_t) { return 0; }
uint64_t split_count() { return 0; }
void split_finish(Input&, Pairing&, uint64_t) {}
void split_cancel() {}
}  // namespace subsetmax

#else

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace subsetmax {

namespace {

// Below this much left to read, a second thread does not pay.
uint64_t split_min = uint64_t{8} << 20;
uint64_t splits = 0;

struct FarPart {
  Input in;
  Pairing even, odd;  // pairs from its first token, and from its second
  int32_t first = 0;
  uint64_t tokens = 0;  // integers read before it stopped
  std::atomic<bool> stop{false};
  std::thread worker;
};
FarPart far;

void summarise() {
  constexpr size_t kBatch = 512;
  int32_t batch[kBatch];
  while (!far.stop.load(std::memory_order_relaxed)) {
    size_t got = next_ints(far.in, batch, kBatch);
    if (got == 0) {
      if (next_int(far.in, batch[0]) != Token::Int) return;
      got = 1;
    }
    if (far.tokens == 0) {
      far.first = batch[0];
      take(far.odd, batch + 1, got - 1);
    } else {
      take(far.odd, batch, got);
    }
    take(far.even, batch, got);
    far.tokens += got;
  }
}

}  // namespace

bool split_start(Input& in) {
  struct stat st;
  if (in.src.fd < 0 || in.src.offset >= 0 || std::thread::hardware_concurrency() < 2 ||
      fstat(in.src.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  const off_t read_to = lseek(in.src.fd, 0, SEEK_CUR);  // the file offset of buf[end]
  if (read_to < 0) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size), end = static_cast<uint64_t>(read_to);
  const uint64_t at = end - (in.end - in.pos);
  if (end > size || size - at < split_min) return false;

  // The cut: just after the first white-space byte from 55% on. The far
  // part pairs its tokens both ways, so it gets the smaller share (measured
  // best on 10^7 items of either width).
  char probe[4096];
  const uint64_t middle = at + (size - at) / 100 * 55;
  const ssize_t got = pread(in.src.fd, probe, sizeof probe, static_cast<off_t>(middle));
  uint64_t cut = 0;
  for (ssize_t i = 0; i < got && !cut; ++i)
    if (is_space(probe[i])) cut = middle + static_cast<uint64_t>(i) + 1;
  if (!cut || cut <= end) return false;  // (not past what has been read already)

  far.stop = false;
  far.even = Pairing{};
  far.odd = Pairing{};
  far.first = 0;
  far.tokens = 0;
  open_input(far.in, Source{in.src.fd, nullptr, 0, SIZE_MAX, static_cast<int64_t>(cut), size - cut});
  far.in.started = true;  // the start of input is the near part's
  try {
    far.worker = std::thread(summarise);
  } catch (...) {  // no thread to be had: read it all here
    return false;
  }
  in.src.limit = cut - end;
  ++splits;
  return true;
}

void split_finish(Input& in, Pairing& p, uint64_t wanted) {
  far.worker.join();
  const uint64_t left = wanted - p.tokens;
  if (far.tokens == left) {  // anything after them is never looked at
    if (p.tokens % 2 == 1) {
      take(p, &far.first, 1);
      merge(p.summary, far.odd.summary);
    } else {
      merge(p.summary, far.even.summary);
    }
    p.tokens = wanted;
    return;
  }
  in.src.limit = UINT64_MAX;
  in.eof = false;
}

uint64_t set_split_min(uint64_t bytes) {
  const uint64_t old = split_min;
  split_min = bytes;
  return old;
}

uint64_t split_count() { return splits; }

void split_cancel() {
  far.stop = true;
  if (far.worker.joinable()) far.worker.join();
}

}  // namespace subsetmax

#endif
