#pragma once
// Reading a large regular file on every CPU the process may use. The
// stretch to read is cut into pieces as it is read, each just after a
// white-space byte: the reader takes them from the start on, the helper
// threads from the end back, each helper reading a piece and pairing its
// tokens both ways (where the pairs of the pieces before it end is known
// only once they have been read). Each piece is a share of what no one has
// taken yet, so pieces shrink as the two ends near each other: the reader
// and the helpers meet wherever their speeds bring them, and all end at
// about the same time.
//
// The stretch reaches as far as the count is expected to end, from the
// density of tokens in what has been read, or to the file's end; the
// reader reads on past it itself.
//
// A helper's piece is used only when the bytes before it were read up to
// its cut and the last of them is white space (so no token runs across the
// cut), the piece holds only tokens still wanted and was read whole, ending
// in white space or at the file's end, and the file has not changed since
// the split began. A piece that holds more tokens than are still wanted,
// or whose reading failed, is used up to its last checkpoint within what
// is wanted (a helper keeps its state every so many tokens). Otherwise the
// reader reads on from there itself, so totals, messages and line numbers
// are always those of one reader; and a token that runs across the
// reader's own cut is read whole.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "input.h"
#include "os.h"
#include "pairing.h"

namespace subsetmax {

struct SplitPolicy {
  uint64_t min_bytes = uint64_t{8} << 20;  // below this much left, one reader
  unsigned parts = 0;                      // readers, the reader among them; 0: one per CPU the process may use
  unsigned pieces = 0;                     // 0: each a share of what is left; else each 1/pieces of the stretch
  // With shares: the largest piece, or a sixteenth of the stretch where
  // that is more (so the helpers' pieces stay few however large the file);
  // the least a sixteenth of the largest.
  uint64_t piece_bytes = uint64_t{4} << 20;
  bool to_count = true;                    // the stretch ends where the count is expected to
  // Seams for tests. The helpers take every piece they can before the
  // reader takes its second, so which pieces they read does not depend on
  // timing.
  bool helpers_first = false;
  // Runs once the first helper's piece has been read, before its items are used.
  std::function<void()> before_merge;
};

class Split {
 public:
  explicit Split(SplitPolicy policy = {});
  ~Split();  // stops and waits for the helpers
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;

  // Starts the helpers when `in` reads a regular file with enough left, and
  // limits `in` to the first piece; `wanted` tokens are wanted from `in` on.
  // False: nothing started (also when a helper or its memory cannot be
  // had); `in` reads it all.
  bool start(Input& in, uint64_t wanted);

  // Called when `in` has stopped at the end of what it may read, with
  // `wanted` tokens wanted in all. Lets `in` read on into a next piece
  // where the helpers have not taken all that is left. Otherwise adds the
  // helpers' pieces that follow, in order, while each can be used (see
  // above), and lets `in` read on from the first that cannot. A helper
  // stops as soon as its piece holds more tokens than are still wanted.
  // False, with nothing changed, when `in` stopped short of its limit or
  // there is no split.
  bool resume(Input& in, Pairing& p, uint64_t wanted);

  // Asks the helpers to stop, without waiting; each stops within one block
  // of work, wherever it is.
  void cancel();

  // cancel(), then waits for the helpers.
  void stop();

  // What happened, for tests: pieces read by helpers, how many of them
  // were used, and the bytes the helpers read.
  unsigned helpers() const;
  unsigned used() const { return used_; }
  uint64_t helper_bytes() const;

  struct Piece;   // (split.cpp)
  struct Helper;

 private:
  static void help(void* helper);
  uint64_t piece_bytes(uint64_t left) const;
  uint64_t next_piece(uint64_t left) const;
  Piece* cut_for_helper(const Helper& helper);
  bool cut_for_reader(Input& in);
  void read_piece(Piece& piece, Helper& helper);
  void done(Piece& piece);
  void wait_done(Piece& piece);

  SplitPolicy policy_;
  std::vector<std::unique_ptr<Piece>> pieces_;  // the helpers', from the last back (under mutex_)
  std::vector<std::unique_ptr<Helper>> helpers_;
  const Kernels* kernels_ = nullptr;
  int fd_ = -1;
  FileStamp stamp_;
  int64_t end_ = 0;  // where the last piece ends
  unsigned parts_ = 0;
  uint64_t fixed_ = 0;  // a piece's bytes where pieces are not shares
  uint64_t largest_ = 0, least_ = 0;  // where they are
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a piece read, a helper gone
  unsigned running_ = 0;             // helpers not yet gone (under mutex_)
  int64_t lo_ = 0, hi_ = 0;          // what no one has taken (under mutex_)
  unsigned used_ = 0;
  bool resumed_ = false;
};

// Reads tokens into `p` until it holds `tokens` of them, adding the parts
// `split` has read where they can be used (split may be null), and stops
// the helpers once the reader needs none of their parts. Returns as
// read_ints does.
Token read_pairs(Input& in, Pairing& p, uint64_t tokens, Split* split);

}  // namespace subsetmax
