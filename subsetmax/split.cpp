#include "split.h"

#include <new>

#include "read_loop.h"

namespace subsetmax {

namespace {

// More parts than this would not pay for their buffers.
constexpr unsigned kMaxParts = 8;
// A helper looks at how many tokens are still wanted this often.
constexpr uint64_t kCheckEvery = 8192;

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
  Thread thread;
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

bool Split::start(Input& in) {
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

  // Each cut just after the first white-space byte from its share on. The
  // helpers pair their tokens both ways, so the reader's own part is the
  // larger (measured best on 10^7 items of either width).
  const uint64_t left = size - at;
  const double own = 1.1, unit = 1.0 / (own + (parts - 1));
  std::vector<uint64_t> cuts;
  for (unsigned i = 1; i < parts; ++i) {
    const uint64_t from = at + static_cast<uint64_t>(static_cast<double>(left) * unit * (own + (i - 1)));
    char probe[4096];
    const long got = read_bytes(in.src.fd, probe, sizeof probe, static_cast<int64_t>(from));
    for (long k = 0; k < got; ++k)
      if (is_space(probe[k])) {
        const uint64_t cut = from + static_cast<uint64_t>(k) + 1;
        // (Not within what has been read already, nor before the last cut.)
        if (cut > read_to && (cuts.empty() || cut > cuts.back())) cuts.push_back(cut);
        break;
      }
  }
  if (cuts.empty()) return false;

  // Where a helper or its memory cannot be had, one reader reads it all.
  try {
    for (size_t i = 0; i < cuts.size(); ++i) {
      auto part = std::make_unique<Part>();
      part->begin = static_cast<int64_t>(cuts[i]);
      Source src;
      src.fd = in.src.fd;
      src.offset = part->begin;
      src.limit = (i + 1 < cuts.size() ? cuts[i + 1] : size) - cuts[i];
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
  // The reader reads at offsets from now on, up to the first cut: the
  // helpers' reads must not move the file's position, nor its theirs. A
  // token of its own that runs across the cut ends the split.
  in.src.offset = in.end_offset;
  in.src.limit = cuts[0] - read_to;
  in.src.lifted = &stop_;
  return true;
}

bool Split::resume(Input& in, Pairing& p, uint64_t wanted) {
  if (parts_.empty() || resumed_ || !reached_limit(in)) return false;
  resumed_ = true;
  size_t j = 0;
  int64_t after = -1;
  char before = last_byte(in);  // the last byte read before the next part
  for (; j < parts_.size() && p.tokens < wanted; ++j) {
    Part& part = *parts_[j];
    // Told how many tokens are still wanted, a helper with more stops now.
    part.budget.store(wanted - p.tokens, std::memory_order_relaxed);
    join_thread(part.thread);
    if (j == 0 && policy_.before_merge) policy_.before_merge();
    const bool last = j + 1 == parts_.size();
    FileStamp now;
    const bool whole = part.stop == Token::End && reached_limit(part.in) && (last || is_space(part.last));
    if (!is_space(before) || !whole || part.over || part.pairs.tokens > wanted - p.tokens ||
        !regular_file_stamp(in.src.fd, now) || !(now == stamp_))
      break;
    append(p, part.pairs);
    if (part.pairs.tokens) after = part.in.after_int;
    before = part.last;
    ++used_;
  }
  // The parts not used are not waited for: the answer may be ready first.
  cancel();
  if (p.tokens == wanted) {
    if (after >= 0) in.after_int = after;
    return true;
  }
  // Read on from the first part not used, or from where the file ended.
  read_on(in, j < parts_.size() ? parts_[j]->begin : static_cast<int64_t>(stamp_.size), before);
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
