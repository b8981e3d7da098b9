#include "split.h"

#include <algorithm>
#include <new>

#include "read_loop.h"

namespace subsetmax {

namespace {

// More parts than this would not pay for their buffers.
constexpr unsigned kMaxParts = 8;
// A helper keeps its state, and looks at how many tokens are still wanted,
// this often; it keeps the last kKept such checkpoints.
constexpr uint64_t kCheckEvery = 32768;
constexpr size_t kKept = 16;

// What a part's reader had at a token's end: its pairs so far, and where
// to read on.
struct Checkpoint {
  PartPairs pairs;
  int64_t offset = -1;  // just past its last token
  char before = 0;      // that token's last byte
};

// Token starts in [p, e): a rough count of what the bytes hold.
uint64_t token_starts(const char* p, const char* e, char before) {
  uint64_t starts = 0;
  for (bool space = is_space(before); p < e; ++p) {
    const bool now = is_space(*p);
    starts += space & !now;
    space = now;
  }
  return starts;
}

// The offset just past the first white-space byte at or after `from`, or
// -1 when none is found within a few KiB; `tokens` and `bytes` count what
// it looked at.
int64_t cut_after(int fd, uint64_t from, uint64_t& tokens, uint64_t& bytes) {
  char probe[4096];
  const long got = read_bytes(fd, probe, sizeof probe, static_cast<int64_t>(from));
  if (got <= 0) return -1;
  tokens += token_starts(probe, probe + got, ' ');
  bytes += static_cast<uint64_t>(got);
  for (long k = 0; k < got; ++k)
    if (is_space(probe[k])) return static_cast<int64_t>(from) + k + 1;
  return -1;
}

}  // namespace

struct Split::Part {
  Input in;
  PartPairs pairs;
  int64_t begin = 0;  // file offset of its first byte
  // The tokens the reader can still use when it reaches this part; set
  // then, and the helper stops once it has taken more.
  std::atomic<uint64_t> budget{UINT64_MAX};
  Token stop = Token::ReadError;  // what ended its reading; an error until it has run
  bool over = false;              // stopped for holding more than the budget
  char last = 0;                  // its last byte
  Checkpoint kept[kKept];         // checkpoint i (from 1, every kCheckEvery tokens) at kept[i % kKept]
  uint64_t checkpoints = 0;
  Thread thread;

  // The last checkpoint kept at `wanted` tokens or fewer, or null.
  const Checkpoint* within(uint64_t wanted) const {
    const uint64_t i = wanted / kCheckEvery < checkpoints ? wanted / kCheckEvery : checkpoints;
    return i > 0 && i + kKept > checkpoints ? &kept[i % kKept] : nullptr;
  }
};

namespace {

void summarise(void* arg) {
  auto& part = *static_cast<Split::Part*>(arg);
  auto to_part = [](void* sink, const int32_t* values, size_t count) {
    take(*static_cast<PartPairs*>(sink), values, count);
  };
  uint64_t taken = 0;
  do {
    part.stop = read_ints(part.in, taken + kCheckEvery, to_part, &part.pairs, taken);
    if (part.stop == Token::Int) {
      Checkpoint& c = part.kept[++part.checkpoints % kKept];
      c.pairs = part.pairs;
      c.offset = part.in.after_int;
      c.before = part.in.buf[static_cast<ptrdiff_t>(part.in.pos) - 1];
    }
    if (taken > part.budget.load(std::memory_order_relaxed)) {
      part.over = true;
      return;
    }
  } while (part.stop == Token::Int);
  if (part.stop == Token::End) part.last = last_byte(part.in);
}

}  // namespace

Split::Split(SplitPolicy policy) : policy_(std::move(policy)) {}

Split::~Split() { stop(); }

bool Split::start(Input& in, uint64_t wanted) {
  unsigned parts = policy_.parts ? policy_.parts : usable_cpus();
  if (parts > kMaxParts) parts = kMaxParts;
  // (A file that can be read again: its lines are counted from the file.)
  if (parts < 2 || in.src.fd < 0 || in.src.offset >= 0 || in.origin < 0 ||
      !regular_file_stamp(in.src.fd, stamp_))
    return false;
  const uint64_t read_to = static_cast<uint64_t>(in.end_offset);  // the offset of buf[end]
  const uint64_t size = stamp_.size;
  const uint64_t at = read_to - (in.end - in.pos);
  if (read_to > size || size - at < policy_.min_bytes) return false;
  // The reader reads at offsets from now on, split or not: a read at an
  // offset may move the file's position (Windows' ReadFile does), and the
  // probes below are such reads.
  in.src.offset = in.end_offset;

  // Where the count is expected to end, from the tokens in what has been
  // read (up to 64 KiB of it) and in the middle of the rest.
  const size_t sample = std::min(in.end - in.pos, size_t{64} << 10);
  uint64_t tokens = token_starts(in.buf + in.pos, in.buf + in.pos + sample, last_byte(in)), bytes = sample;
  uint64_t ignored = 0;
  cut_after(in.src.fd, at + (size - at) / 2, tokens, bytes);
  uint64_t end = size;
  if (policy_.to_count && tokens > 0 &&
      static_cast<double>(wanted) * static_cast<double>(bytes) / static_cast<double>(tokens) <
          static_cast<double>(size - at)) {
    const int64_t cut = cut_after(in.src.fd, at + wanted * bytes / tokens, ignored, ignored);
    if (cut > 0) end = static_cast<uint64_t>(cut);
  }
  if (end - at < policy_.min_bytes) return false;

  // Each cut just after the first white-space byte from its share on. The
  // helpers pair their tokens both ways, so the reader's own part is the
  // larger (measured best on 10^7 items of either width).
  const uint64_t left = end - at;
  const double own = 1.1, unit = 1.0 / (own + (parts - 1));
  std::vector<uint64_t> cuts;
  for (unsigned i = 1; i < parts; ++i) {
    const uint64_t from = at + static_cast<uint64_t>(static_cast<double>(left) * unit * (own + (i - 1)));
    const int64_t cut = cut_after(in.src.fd, from, ignored, ignored);
    // (Past what has been read already and the last cut, short of the end.)
    if (cut > static_cast<int64_t>(read_to) && (cuts.empty() || static_cast<uint64_t>(cut) > cuts.back()) &&
        static_cast<uint64_t>(cut) < end)
      cuts.push_back(static_cast<uint64_t>(cut));
  }
  if (cuts.empty()) return false;
  end_ = static_cast<int64_t>(end);

  // Where a helper or its memory cannot be had, one reader reads it all.
  try {
    for (size_t i = 0; i < cuts.size(); ++i) {
      auto part = std::make_unique<Part>();
      part->begin = static_cast<int64_t>(cuts[i]);
      Source src;
      src.fd = in.src.fd;
      src.offset = part->begin;
      src.limit = (i + 1 < cuts.size() ? cuts[i + 1] : end) - cuts[i];
      src.part = true;
      src.before = ' ';  // (cut after white space; lines are counted from the file)
      src.cancel = &stop_;
      open_input(part->in, src, *in.kernels);
      part->pairs.even.add_pairs = part->pairs.odd.add_pairs = in.kernels->add_pairs;
      parts_.push_back(std::move(part));
    }
  } catch (const std::bad_alloc&) {
    parts_.clear();
    return false;
  }
  for (auto& part : parts_)
    if (!start_thread(part->thread, summarise, part.get())) {
      stop();
      parts_.clear();
      stop_.store(false, std::memory_order_relaxed);
      return false;
    }
  // The reader reads up to the first cut. A token of its own that runs
  // across the cut ends the split.
  in.src.limit = cuts[0] - read_to;
  in.src.lifted = &stop_;
  return true;
}

bool Split::resume(Input& in, Pairing& p, uint64_t wanted) {
  if (parts_.empty() || resumed_ || !reached_limit(in)) return false;
  resumed_ = true;
  int64_t after = -1;
  int64_t next = end_;          // where the reader reads on
  char before = last_byte(in);  // the last byte read before `next`
  for (size_t j = 0; j < parts_.size() && p.tokens < wanted; ++j) {
    Part& part = *parts_[j];
    next = part.begin;
    // Told how many tokens are still wanted, a helper with more stops now.
    const uint64_t budget = wanted - p.tokens;
    part.budget.store(budget, std::memory_order_relaxed);
    join_thread(part.thread);
    if (j == 0 && policy_.before_merge) policy_.before_merge();
    FileStamp now;
    if (!is_space(before) || !regular_file_stamp(in.src.fd, now) || !(now == stamp_)) break;
    const bool ends_well = is_space(part.last) || part.in.end_offset == static_cast<int64_t>(stamp_.size);
    if (part.stop == Token::End && reached_limit(part.in) && ends_well && !part.over &&
        part.pairs.tokens <= budget) {
      append(p, part.pairs);
      if (part.pairs.tokens) after = part.in.after_int;
      before = part.last;
      next = end_;
      ++used_;
      continue;
    }
    // Used up to its last checkpoint within what is wanted, if any.
    if (const Checkpoint* c = part.within(budget)) {
      append(p, c->pairs);
      after = next = c->offset;
      before = c->before;
      ++used_;
    }
    break;
  }
  // The parts not used are not waited for: the answer may be ready first.
  cancel();
  if (p.tokens == wanted) {
    if (after >= 0) in.after_int = after;
    return true;
  }
  read_on(in, next, before);
  return true;
}

void Split::cancel() { stop_.store(true, std::memory_order_relaxed); }

void Split::stop() {
  cancel();
  for (auto& part : parts_) join_thread(part->thread);
}

uint64_t Split::helper_bytes() const {
  uint64_t bytes = 0;
  for (const auto& part : parts_) bytes += part->in.delivered;
  return bytes;
}

Token read_pairs(Input& in, Pairing& p, uint64_t tokens, Split* split) {
  auto to_pairing = [](void* sink, const int32_t* values, size_t count) {
    take(*static_cast<Pairing*>(sink), values, count);
  };
  for (;;) {
    uint64_t taken = 0;
    const Token t = read_ints(in, tokens - p.tokens, to_pairing, &p, taken);
    // At the end of its own part, the reader goes on with the next parts.
    if (t == Token::End && split && split->resume(in, p, tokens)) continue;
    if (split) split->cancel();
    return t;
  }
}

}  // namespace subsetmax
