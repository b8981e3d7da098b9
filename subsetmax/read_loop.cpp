/*
 * Passes integers from the input to a sink in batches, reading any token the batch parser stops at
 * on its own, until `want` are taken or something else stops it.
 */
#include "read_loop.h"

namespace subsetmax {

Token read_ints(Input& in, uint64_t want, TakeInts take, void* sink, uint64_t& taken) {
  int32_t batch[kBatch];
  while (taken < want) {
    const uint64_t left = want - taken;
    size_t got = next_ints(in, batch, left < kBatch ? static_cast<size_t>(left) : kBatch);
    // No batch could be parsed, so one token is read alone; anything but an integer ends the loop
    // and is returned.
    if (got == 0) {
      const Token t = next_int(in, batch[0]);
      if (t != Token::Int) return t;
      got = 1;
    }
    take(sink, batch, got);
    taken += got;
  }
  return Token::Int;
}

}  // namespace subsetmax
