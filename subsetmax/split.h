#pragma once
// Reading a large regular file on two cores. The reader keeps the near part;
// a helper thread summarises the far part, from a cut just after a white-space
// byte, both ways its tokens can pair up: where the near part's pairs end is
// known only once it has been read. Where the far part does not hold exactly
// the tokens still wanted (it has more, fewer, or a malformed one among
// them), the reader reads it again itself, so totals, messages and line
// numbers are those of one reader.

#include <cstdint>

#include "input.h"
#include "search.h"

namespace subsetmax {

// Starts the helper when `in` reads a regular file with enough left, and
// limits `in` to the near part. False: nothing started; `in` reads it all.
bool split_start(Input& in);

// Called when `in` has reached the end of the near part. Waits for the
// helper; adds the far part's items to `p` when they are just the tokens
// still wanted to reach `wanted`, and otherwise lifts the limit so `in`
// reads on from the cut.
void split_finish(Input& in, Pairing& p, uint64_t wanted);

// Stops and waits for the helper, its work unused.
void split_cancel();

// For tests: the least a file must have left to be split (returns the old
// value), and how many helpers have been started.
uint64_t set_split_min(uint64_t bytes);
uint64_t split_count();

}  // namespace subsetmax
