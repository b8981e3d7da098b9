#include "read_loop.h"

#include "split.h"

namespace subsetmax {

Token read_ints(Input& in, uint64_t want, TakeInts take, void* sink, uint64_t& taken) {
  constexpr size_t kBatch = 512;
  int32_t batch[kBatch];
  while (taken < want) {
    const uint64_t left = want - taken;
    size_t got = next_ints(in, batch, left < kBatch ? static_cast<size_t>(left) : kBatch);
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

Token read_pairs(Input& in, Pairing& p, uint64_t tokens, Split* split) {
  auto to_pairing = [](void* sink, const int32_t* values, size_t count) {
    take(*static_cast<Pairing*>(sink), values, count);
  };
  for (;;) {
    uint64_t taken = 0;
    const Token t = read_ints(in, tokens - p.tokens, to_pairing, &p, taken);
    // At the end of its own part, the reader goes on with the next parts.
    if (t == Token::End && split && split->resume(in, p, tokens)) continue;
    return t;
  }
}

}  // namespace subsetmax
