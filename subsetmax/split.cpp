#include "split.h"

#include "read_loop.h"

namespace subsetmax {

namespace {

// More parts than this would not pay for their buffers.
constexpr unsigned kMaxParts = 8;

}  // namespace

struct Split::Part {
  Input in;
  PartPairs pairs;
  int64_t begin = 0;  // file offset of its first byte
  char before = 0;    // the byte before it
  Token stop = Token::ReadError;  // what ended its reading; an error until it has run
  char last = 0;                  // its last byte
  Thread thread;
};

namespace {

void summarise(void* arg) {
  auto& part = *static_cast<Split::Part*>(arg);
  uint64_t taken = 0;
  auto to_part = [](void* sink, const int32_t* values, size_t count) {
    take(*static_cast<PartPairs*>(sink), values, count);
  };
  part.stop = read_ints(part.in, UINT64_MAX, to_part, &part.pairs, taken);
  if (part.stop == Token::End) part.last = part.in.buf[static_cast<ptrdiff_t>(part.in.end) - 1];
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
  std::vector<std::pair<uint64_t, char>> cuts;
  for (unsigned i = 1; i < parts; ++i) {
    const uint64_t from = at + static_cast<uint64_t>(static_cast<double>(left) * unit * (own + (i - 1)));
    char probe[4096];
    const long got = read_bytes(in.src.fd, probe, sizeof probe, static_cast<int64_t>(from));
    for (long k = 0; k < got; ++k)
      if (is_space(probe[k])) {
        const uint64_t cut = from + static_cast<uint64_t>(k) + 1;
        // (Not within what has been read already, nor before the last cut.)
        if (cut > read_to && (cuts.empty() || cut > cuts.back().first)) cuts.emplace_back(cut, probe[k]);
        break;
      }
  }
  if (cuts.empty()) return false;

  for (size_t i = 0; i < cuts.size(); ++i) {
    auto part = std::make_unique<Part>();
    part->begin = static_cast<int64_t>(cuts[i].first);
    part->before = cuts[i].second;
    const uint64_t part_end = i + 1 < cuts.size() ? cuts[i + 1].first : size;
    Source src;
    src.fd = in.src.fd;
    src.offset = part->begin;
    src.limit = part_end - cuts[i].first;
    src.part = true;
    src.before = part->before;
    src.cancel = &stop_;
    open_input(part->in, src, *in.kernels);
    part->pairs.even.add_pairs = part->pairs.odd.add_pairs = in.kernels->add_pairs;
    parts_.push_back(std::move(part));
  }
  // The reader reads at offsets from now on, up to the first cut: the
  // helpers' reads must not move the file's position, nor its theirs.
  in.src.offset = in.end_offset;
  in.src.limit = cuts[0].first - read_to;
  for (auto& part : parts_)
    if (!start_thread(part->thread, summarise, part.get())) part->stop = Token::ReadError;  // read on instead
  return true;
}

bool Split::resume(Input& in, Pairing& p, uint64_t wanted) {
  if (parts_.empty() || resumed_ || !reached_limit(in)) return false;
  resumed_ = true;
  size_t j = 0;
  int64_t after = -1;
  for (; j < parts_.size() && p.tokens < wanted; ++j) {
    Part& part = *parts_[j];
    join_thread(part.thread);
    if (j == 0 && policy_.before_merge) policy_.before_merge();
    FileStamp now;
    const bool whole = part.stop == Token::End && reached_limit(part.in);
    if (!whole || part.pairs.tokens > wanted - p.tokens || !regular_file_stamp(in.src.fd, now) ||
        !(now == stamp_))
      break;
    append(p, part.pairs);
    if (part.pairs.tokens) after = part.in.after_int;
    ++used_;
  }
  // The parts not used are not waited for: the answer may be ready first.
  stop_.store(true, std::memory_order_relaxed);
  if (p.tokens == wanted) {
    if (after >= 0) in.after_int = after;
    return true;
  }
  // Read on from the first part not used, or from where the file ended.
  if (j < parts_.size()) {
    read_on(in, parts_[j]->begin, parts_[j]->before);
  } else {
    read_on(in, static_cast<int64_t>(stamp_.size), parts_.back()->last);
  }
  return true;
}

void Split::stop() {
  stop_.store(true, std::memory_order_relaxed);
  for (auto& part : parts_) join_thread(part->thread);
}

uint64_t Split::helper_bytes() const {
  uint64_t bytes = 0;
  for (const auto& part : parts_) bytes += part->in.delivered;
  return bytes;
}

}  // namespace subsetmax
