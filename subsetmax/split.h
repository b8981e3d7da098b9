#pragma once
// Reading a large regular file on every CPU the process may use. The reader
// keeps the first part; a helper thread reads each of the others, from a cut
// just after a white-space byte, and pairs its tokens both ways: where the
// pairs of the parts before it end is known only once they have been read.
//
// A part's items are used only when the reader of the parts before it
// really reached its cut, the part holds only tokens still wanted, it was
// read whole, and the file has not changed since the split began. Otherwise
// the reader reads on from that part's cut itself, so totals, messages and
// line numbers are always those of one reader.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <atomic>

#include "input.h"
#include "os.h"
#include "pairing.h"

namespace subsetmax {

struct SplitPolicy {
  uint64_t min_bytes = uint64_t{8} << 20;  // below this much left, one reader
  unsigned parts = 0;                      // 0: one per CPU the process may use
  // For tests: runs once the first part after the reader's own has been
  // read, before its items are used.
  std::function<void()> before_merge;
};

class Split {
 public:
  explicit Split(SplitPolicy policy = {});
  ~Split();  // stops and waits for the helpers
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;

  // Starts the helpers when `in` reads a regular file with enough left, and
  // limits `in` to the first part. False: nothing started; `in` reads it all.
  bool start(Input& in);

  // Called when `in` has stopped at the end of what it may read. Adds the
  // parts that follow, in order, while each can be used (see above), and
  // lets `in` read on from the first that cannot. False, with nothing
  // changed, when `in` stopped short of its limit or there is no split.
  bool resume(Input& in, Pairing& p, uint64_t wanted);

  // Asks the helpers to stop, and waits for them. Each stops within one
  // block of work, wherever it is.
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
  std::atomic<bool> stop_{false};
  unsigned used_ = 0;
  bool resumed_ = false;
};

}  // namespace subsetmax
