#include "split.h"

#include <algorithm>
#include <new>

#include "read_loop.h"

namespace subsetmax {

namespace {

// More readers than this would not pay for their buffers.
constexpr unsigned kMaxParts = 8;
// Pieces of about this size, up to this many: small enough that the
// reader and the helpers end close together, few enough that each pays
// for its start and its checkpoints.
constexpr uint64_t kPieceBytes = uint64_t{4} << 20;
constexpr unsigned kMaxPieces = 32;
enum PieceState { kFree, kReader, kHelper, kDone };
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
// it looked at. (Before the helpers start: the reader reads alone.)
int64_t cut_after(int fd, uint64_t from, uint64_t& tokens, uint64_t& bytes) {
  char probe[4096];
  const long got = read_bytes(fd, probe, sizeof probe, static_cast<int64_t>(from), true);
  if (got <= 0) return -1;
  tokens += token_starts(probe, probe + got, ' ');
  bytes += static_cast<uint64_t>(got);
  for (long k = 0; k < got; ++k)
    if (is_space(probe[k])) return static_cast<int64_t>(from) + k + 1;
  return -1;
}

}  // namespace

struct Split::Piece {
  int64_t begin = 0, end = 0;  // file offsets
  std::atomic<int> state{kFree};
  // The tokens the reader can still use when it reaches this piece; set
  // then, and the helper stops once it has taken more.
  std::atomic<uint64_t> budget{UINT64_MAX};
  // What the helper that read it found, set before it is marked done.
  PartPairs pairs;
  Token stop = Token::ReadError;  // what ended its reading; an error until it has run
  bool over = false;              // stopped for holding more than the budget
  bool whole = false;             // read up to its end
  char last = 0;                  // its last byte
  int64_t end_offset = -1;        // just past the last byte read
  int64_t after_int = -1;         // just past its last token
  uint64_t bytes = 0;             // bytes read
  Checkpoint kept[kKept];         // checkpoint i (from 1, every kCheckEvery tokens) at kept[i % kKept]
  uint64_t checkpoints = 0;

  // The last checkpoint kept at `wanted` tokens or fewer, or null.
  const Checkpoint* within(uint64_t wanted) const {
    const uint64_t i = wanted / kCheckEvery < checkpoints ? wanted / kCheckEvery : checkpoints;
    return i > 0 && i + kKept > checkpoints ? &kept[i % kKept] : nullptr;
  }
};

struct Split::Helper {
  Helper() {}  // (not zeroed first: see Input())
  Split* split = nullptr;
  Input in;  // (reused for each piece it reads)
  Thread thread;
  int fd = -1;  // the file, through a descriptor of its own where it has one
  bool alone = false;
  ~Helper() {
    if (alone) close_file(fd);
  }
};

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

  // Each cut just after the first white-space byte from its share on.
  const uint64_t left = end - at;
  unsigned pieces = policy_.pieces;
  if (!pieces) pieces = static_cast<unsigned>(std::min<uint64_t>(std::max<uint64_t>(left / kPieceBytes, parts), kMaxPieces));
  std::vector<uint64_t> cuts;
  for (unsigned i = 1; i < pieces; ++i) {
    const int64_t cut = cut_after(in.src.fd, at + left / pieces * i, ignored, ignored);
    // (Past what has been read already and the last cut, short of the end.)
    if (cut > static_cast<int64_t>(read_to) && (cuts.empty() || static_cast<uint64_t>(cut) > cuts.back()) &&
        static_cast<uint64_t>(cut) < end)
      cuts.push_back(static_cast<uint64_t>(cut));
  }
  if (cuts.empty()) return false;
  end_ = static_cast<int64_t>(end);
  fd_ = in.src.fd;
  kernels_ = in.kernels;

  // Where a helper or its memory cannot be had, one reader reads it all.
  try {
    for (size_t i = 0; i <= cuts.size(); ++i) {
      auto piece = std::make_unique<Piece>();
      piece->begin = static_cast<int64_t>(i ? cuts[i - 1] : at);
      piece->end = static_cast<int64_t>(i < cuts.size() ? cuts[i] : end);
      piece->state.store(i ? kFree : kReader, std::memory_order_relaxed);
      pieces_.push_back(std::move(piece));
    }
    for (unsigned i = 1; i < parts && i < pieces_.size(); ++i) {
      helpers_.push_back(std::make_unique<Helper>());
      Helper& helper = *helpers_.back();
      helper.split = this;
      helper.fd = reopen_read(fd_);
      helper.alone = helper.fd >= 0;
      if (!helper.alone) helper.fd = fd_;
    }
  } catch (const std::bad_alloc&) {
    pieces_.clear();
    helpers_.clear();
    return false;
  }
  unsigned started = 0;
  for (auto& helper : helpers_) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
    }
    if (start_thread(helper->thread, help, helper.get())) {
      ++started;
    } else {
      const std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
  }
  if (started == 0) {  // (so no thread has seen the pieces)
    pieces_.clear();
    helpers_.clear();
    return false;
  }
  // The reader reads up to the first cut. A token of its own that runs
  // across a cut ends the split.
  in.src.limit = cuts[0] - read_to;
  in.src.lifted = &stop_;
  in.src.alone = std::all_of(helpers_.begin(), helpers_.end(), [](const auto& h) { return h->alone; });
  return true;
}

void Split::help(void* arg) {
  Helper& helper = *static_cast<Helper*>(arg);
  Split& split = *helper.split;
  while (Piece* piece = split.take_for_helper()) {
    split.read_piece(*piece, helper);
    split.done(*piece);
  }
  {
    const std::lock_guard<std::mutex> lock(split.mutex_);
    --split.running_;
  }
  split.changed_.notify_all();
}

// The last piece no one has taken, unless the reader has taken the one
// before it or the helpers are to stop.
Split::Piece* Split::take_for_helper() {
  for (size_t j = pieces_.size() - 1; j > 0 && !stop_.load(std::memory_order_relaxed); --j) {
    int state = kFree;
    if (pieces_[j]->state.compare_exchange_strong(state, kHelper)) return pieces_[j].get();
    if (state == kReader) break;
  }
  return nullptr;
}

bool Split::take_for_reader(Piece& piece) {
  if (policy_.helpers_first) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0 || piece.state.load() != kFree; });
  }
  int state = kFree;
  return piece.state.compare_exchange_strong(state, kReader);
}

void Split::read_piece(Piece& piece, Helper& helper) {
  Input& in = helper.in;
  Source src;
  src.fd = helper.fd;
  src.offset = piece.begin;
  src.alone = helper.alone;
  src.limit = static_cast<uint64_t>(piece.end - piece.begin);
  src.part = true;
  src.before = ' ';  // (cut after white space; lines are counted from the file)
  src.cancel = &stop_;
  open_input(in, src, *kernels_);
  piece.pairs.even.add_pairs = piece.pairs.odd.add_pairs = kernels_->add_pairs;
  auto to_piece = [](void* sink, const int32_t* values, size_t count) {
    take(*static_cast<PartPairs*>(sink), values, count);
  };
  uint64_t taken = 0;
  do {
    piece.stop = read_ints(in, taken + kCheckEvery, to_piece, &piece.pairs, taken);
    if (piece.stop == Token::Int) {
      Checkpoint& c = piece.kept[++piece.checkpoints % kKept];
      c.pairs = piece.pairs;
      c.offset = in.after_int;
      c.before = in.buf[static_cast<ptrdiff_t>(in.pos) - 1];
    }
    if (taken > piece.budget.load(std::memory_order_relaxed)) {
      piece.over = true;
      break;
    }
  } while (piece.stop == Token::Int);
  if (piece.stop == Token::End) piece.last = last_byte(in);
  piece.whole = reached_limit(in);
  piece.end_offset = in.end_offset;
  piece.after_int = in.after_int;
  piece.bytes = in.delivered;
}

void Split::done(Piece& piece) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    piece.state.store(kDone);
  }
  changed_.notify_all();
}

void Split::wait_done(Piece& piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return piece.state.load() == kDone; });
}

bool Split::resume(Input& in, Pairing& p, uint64_t wanted) {
  if (pieces_.empty() || resumed_ || !reached_limit(in)) return false;
  // The next piece where no helper has taken it: the reader reads on into it.
  if (next_ < pieces_.size() && take_for_reader(*pieces_[next_])) {
    const Piece& piece = *pieces_[next_++];
    in.src.limit = static_cast<uint64_t>(piece.end - piece.begin);
    in.eof = false;
    return true;
  }
  // From here on every piece is a helper's (they take them from the last back).
  resumed_ = true;
  int64_t after = -1;
  int64_t next = end_;          // where the reader reads on
  char before = last_byte(in);  // the last byte read before `next`
  for (size_t j = next_; j < pieces_.size() && p.tokens < wanted; ++j) {
    Piece& piece = *pieces_[j];
    next = piece.begin;
    // Told how many tokens are still wanted, a helper with more stops now.
    const uint64_t budget = wanted - p.tokens;
    piece.budget.store(budget, std::memory_order_relaxed);
    wait_done(piece);
    if (j == next_ && policy_.before_merge) policy_.before_merge();
    FileStamp now;
    if (!is_space(before) || !regular_file_stamp(in.src.fd, now) || !(now == stamp_)) break;
    const bool ends_well = is_space(piece.last) || piece.end_offset == static_cast<int64_t>(stamp_.size);
    if (piece.stop == Token::End && piece.whole && ends_well && !piece.over && piece.pairs.tokens <= budget) {
      append(p, piece.pairs);
      if (piece.pairs.tokens) after = piece.after_int;
      before = piece.last;
      next = end_;
      ++used_;
      continue;
    }
    // Used up to its last checkpoint within what is wanted, if any.
    if (const Checkpoint* c = piece.within(budget)) {
      append(p, c->pairs);
      after = next = c->offset;
      before = c->before;
      ++used_;
    }
    break;
  }
  // The pieces not used are not waited for: the answer may be ready first.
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
  for (auto& helper : helpers_) join_thread(helper->thread);
}

unsigned Split::helpers() const {
  unsigned read = 0;
  for (const auto& piece : pieces_) read += piece->state.load() >= kHelper;
  return read;
}

uint64_t Split::helper_bytes() const {
  uint64_t bytes = 0;
  for (const auto& piece : pieces_) bytes += piece->state.load() == kDone ? piece->bytes : 0;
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
