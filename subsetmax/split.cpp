#include "split.h"

#include <algorithm>
#include <new>

#include "read_loop.h"

namespace subsetmax {

namespace {

// More readers than this would not pay for their buffers.
constexpr unsigned kMaxParts = 8;
// Each piece is a share of what no one has taken yet, a quarter with two
// readers (so pieces shrink as the reader and the helpers near each other,
// and they end close together), within bounds (SplitPolicy::piece_bytes):
// the largest big enough to pay for its start and small enough that a piece
// that ends past the count loses little; the least a sixteenth of it. So
// about 60 pieces are cut with 8 readers and 25 with 2, however large the
// stretch. The helpers keep the state of at most kMaxPieces.
constexpr unsigned kMaxPieces = 64;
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
// it looked at. `alone` as read_bytes() takes it.
int64_t cut_after(int fd, uint64_t from, uint64_t& tokens, uint64_t& bytes, bool alone) {
  char probe[4096];
  const long got = read_bytes(fd, probe, sizeof probe, static_cast<int64_t>(from), alone);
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
  bool finished = false;  // read, what follows set (under mutex_)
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
  // read (up to 64 KiB of it) and in the middle of the rest. (Until the
  // helpers start, the reader reads alone.)
  const size_t sample = std::min(in.end - in.pos, size_t{64} << 10);
  uint64_t tokens = token_starts(in.buf + in.pos, in.buf + in.pos + sample, last_byte(in)), bytes = sample;
  uint64_t ignored = 0;
  cut_after(in.src.fd, at + (size - at) / 2, tokens, bytes, true);
  uint64_t end = size;
  if (policy_.to_count && tokens > 0 &&
      static_cast<double>(wanted) * static_cast<double>(bytes) / static_cast<double>(tokens) <
          static_cast<double>(size - at)) {
    const int64_t cut = cut_after(in.src.fd, at + wanted * bytes / tokens, ignored, ignored, true);
    if (cut > 0) end = static_cast<uint64_t>(cut);
  }
  if (end - at < policy_.min_bytes) return false;

  // The reader's first piece; the helpers cut theirs as they go.
  parts_ = parts;
  if (policy_.pieces) fixed_ = std::max<uint64_t>((end - at) / policy_.pieces, 1);
  largest_ = std::max<uint64_t>({policy_.piece_bytes, (end - at) / 16, 16});
  least_ = largest_ / 16;
  const int64_t first = cut_after(in.src.fd, std::max(at + piece_bytes(end - at), read_to), ignored, ignored, true);
  // (Past what has been read already, short of the end.)
  if (first <= static_cast<int64_t>(read_to) || static_cast<uint64_t>(first) >= end) return false;
  lo_ = first;
  hi_ = end_ = static_cast<int64_t>(end);
  fd_ = in.src.fd;
  kernels_ = in.kernels;

  // Where a helper or its memory cannot be had, one reader reads it all.
  try {
    pieces_.reserve(kMaxPieces);
    for (unsigned i = 1; i < parts; ++i) {
      helpers_.push_back(std::make_unique<Helper>());
      Helper& helper = *helpers_.back();
      helper.split = this;
      helper.fd = reopen_read(fd_);
      helper.alone = helper.fd >= 0;
      if (!helper.alone) helper.fd = fd_;
    }
  } catch (const std::bad_alloc&) {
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
  if (started == 0) {  // (so no thread has seen the split)
    helpers_.clear();
    return false;
  }
  // The reader reads up to its first cut. A token of its own that runs
  // across a cut ends the split.
  in.src.limit = static_cast<uint64_t>(first) - read_to;
  in.src.lifted = &stop_;
  in.src.alone = std::all_of(helpers_.begin(), helpers_.end(), [](const auto& h) { return h->alone; });
  return true;
}

void Split::help(void* arg) {
  Helper& helper = *static_cast<Helper*>(arg);
  Split& split = *helper.split;
  while (Piece* piece = split.cut_for_helper(helper)) {
    split.read_piece(*piece, helper);
    split.done(*piece);
  }
  {
    const std::lock_guard<std::mutex> lock(split.mutex_);
    --split.running_;
  }
  split.changed_.notify_all();
}

uint64_t Split::piece_bytes(uint64_t left) const {
  return fixed_ ? fixed_ : std::clamp(left / (2 * parts_), least_, largest_);
}

// The bytes of the next piece, with `left` not taken yet; 0 where less
// than a piece would be left after it: the next piece is all of them.
uint64_t Split::next_piece(uint64_t left) const {
  const uint64_t size = piece_bytes(left);
  return left >= size + piece_bytes(left - size) ? size : 0;
}

// The next piece from the back of what no one has taken: after the first
// white space from its share on, or all of it where less than a piece
// would be left. Null where the helpers are to stop, nothing is left, the
// helpers hold as many pieces as they may, or no white space is found
// (a token too long: the reader reads on through it).
Split::Piece* Split::cut_for_helper(const Helper& helper) {
  std::unique_ptr<Piece> piece;
  try {
    piece = std::make_unique<Piece>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stop_.load(std::memory_order_relaxed) || lo_ >= hi_ || pieces_.size() == kMaxPieces) return nullptr;
  const uint64_t size = next_piece(static_cast<uint64_t>(hi_ - lo_));
  int64_t cut = lo_;
  if (size) {
    uint64_t ignored = 0;
    cut = cut_after(helper.fd, static_cast<uint64_t>(hi_) - size, ignored, ignored, helper.alone);
    if (cut <= lo_ || cut >= hi_) return nullptr;
  }
  piece->begin = cut;
  piece->end = hi_;
  hi_ = cut;
  pieces_.push_back(std::move(piece));
  return pieces_.back().get();
}

// The reader's next piece, from where its last ended: up to the first
// white space from its share on, or all that is left where less than a
// piece would be. False where the helpers have taken all the rest.
bool Split::cut_for_reader(Input& in) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (policy_.helpers_first) changed_.wait(lock, [&] { return running_ == 0; });
  if (lo_ >= hi_) return false;
  const uint64_t size = next_piece(static_cast<uint64_t>(hi_ - lo_));
  int64_t cut = hi_;
  if (size) {
    uint64_t ignored = 0;
    const int64_t found = cut_after(fd_, static_cast<uint64_t>(lo_) + size, ignored, ignored, in.src.alone);
    if (found > lo_ && found < hi_) cut = found;
  }
  in.src.limit = static_cast<uint64_t>(cut - lo_);
  in.eof = false;
  lo_ = cut;
  return true;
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
    piece.finished = true;
  }
  changed_.notify_all();
}

void Split::wait_done(Piece& piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return piece.finished; });
}

bool Split::resume(Input& in, Pairing& p, uint64_t wanted) {
  if (helpers_.empty() || resumed_ || !reached_limit(in)) return false;
  // Its next piece, where the helpers have not taken all that is left.
  if (cut_for_reader(in)) return true;
  // From here on every piece is a helper's, and no more are cut: they
  // follow one another from the last one cut (the helpers cut from the
  // back).
  resumed_ = true;
  int64_t after = -1;
  int64_t next = end_;          // where the reader reads on
  char before = last_byte(in);  // the last byte read before `next`
  for (size_t j = pieces_.size(); j-- > 0 && p.tokens < wanted;) {
    Piece& piece = *pieces_[j];
    next = piece.begin;
    // Told how many tokens are still wanted, a helper with more stops now.
    const uint64_t budget = wanted - p.tokens;
    piece.budget.store(budget, std::memory_order_relaxed);
    wait_done(piece);
    if (j + 1 == pieces_.size() && policy_.before_merge) policy_.before_merge();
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
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<unsigned>(pieces_.size());
}

uint64_t Split::helper_bytes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  uint64_t bytes = 0;
  for (const auto& piece : pieces_) bytes += piece->finished ? piece->bytes : 0;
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
