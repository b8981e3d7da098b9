#pragma once
// Reading a large regular file on every CPU the process may use. The reader
// keeps the first part; a helper thread reads each of the others, from a cut
// just after a white-space byte, and pairs its tokens both ways: where the
// pairs of the parts before it end is known only once they have been read.
//
// The parts reach as far as the count is expected to end, from the density
// of tokens in what has been read, or to the file's end; the reader reads
// on past them itself.
//
// A part's items are used only when the bytes before it were read up to
// its cut and the last of them is white space (so no token runs across the
// cut), the part holds only tokens still wanted and was read whole, ending
// in white space or at the file's end, and the file has not changed since
// the split began. A part that holds more tokens than are still wanted, or
// whose reading failed, is used up to its last checkpoint within what is
// wanted (a helper keeps its state every so many tokens). Otherwise the
// reader reads on from there itself, so totals, messages and line numbers
// are always those of one reader; and a token that runs across the
// reader's own cut is read whole.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "input.h"
#include "os.h"
#include "pairing.h"

namespace subsetmax {

struct SplitPolicy {
  uint64_t min_bytes = uint64_t{8} << 20;  // below this much left, one reader
  unsigned parts = 0;                      // 0: one per CPU the process may use
  bool to_count = true;                    // the parts end where the count is expected to
  // A seam for tests: runs once the first part after the reader's own has
  // been read, before its items are used.
  std::function<void()> before_merge;
};

class Split {
 public:
  explicit Split(SplitPolicy policy = {});
  ~Split();  // stops and waits for the helpers
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;

  // Starts the helpers when `in` reads a regular file with enough left, and
  // limits `in` to the first part; `wanted` tokens are wanted from `in` on.
  // False: nothing started (also when a helper or its memory cannot be
  // had); `in` reads it all.
  bool start(Input& in, uint64_t wanted);

  // Called when `in` has stopped at the end of what it may read, with
  // `wanted` tokens wanted in all. Adds the parts that follow, in order,
  // while each can be used (see above), and lets `in` read on from the first
  // that cannot. A helper stops as soon as its part holds more tokens than
  // are still wanted. False, with nothing changed, when `in` stopped short of
  // its limit or there is no split.
  bool resume(Input& in, Pairing& p, uint64_t wanted);

  // Asks the helpers to stop, without waiting; each stops within one block
  // of work, wherever it is.
  void cancel();

  // cancel(), then waits for the helpers.
  void stop();

  // What happened, for tests: parts read by helpers, how many were used,
  // and the bytes the helpers read.
  unsigned helpers() const { return static_cast<unsigned>(parts_.size()); }
  unsigned used() const { return used_; }
  uint64_t helper_bytes() const;

  struct Part;  // (split.cpp)

 private:
  SplitPolicy policy_;
  std::vector<std::unique_ptr<Part>> parts_;
  FileStamp stamp_;
  int64_t end_ = 0;  // where the last part ends
  std::atomic<bool> stop_{false};
  unsigned used_ = 0;
  bool resumed_ = false;
};

// Reads tokens into `p` until it holds `tokens` of them, adding the parts
// `split` has read where they can be used (split may be null), and stops
// the helpers once the reader needs none of their parts. Returns as
// read_ints does.
Token read_pairs(Input& in, Pairing& p, uint64_t tokens, Split* split);

}  // namespace subsetmax
