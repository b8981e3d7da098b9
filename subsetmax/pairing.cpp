/*
 * Pairs alternating load and value tokens into items across batches that may split a pair: the
 * parity of `tokens` says whether the next token is a value. PartPairs pairs a part both ways, so
 * append picks one once the count before it is known.
 */
#include "pairing.h"

#include <cassert>

namespace subsetmax {

void take(Pairing& p, const int32_t* tokens, size_t count) {
  size_t j = 0;
  if (count > 0 && p.tokens % 2 == 1) {  // the value that completes a pair begun before
    const Item item{tokens[0], p.load};
    if (p.items) {
      p.items->push_back(item);
    } else {
      add(p.summary, item);
    }
    j = 1;
  }
  const size_t pairs = (count - j) / 2;
  if (p.items) {
    for (size_t q = 0; q < pairs; ++q) p.items->push_back(Item{tokens[j + 2 * q + 1], tokens[j + 2 * q]});
  } else {
    p.add_pairs(p.summary, tokens + j, pairs);
  }
  // An odd leftover is a load, kept until its value arrives in a later batch.
  if ((count - j) % 2 == 1) p.load = tokens[count - 1];
  p.tokens += count;
}

void take(PartPairs& p, const int32_t* tokens, size_t count) {
  if (count == 0) return;
  if (p.tokens == 0) {
    p.first = tokens[0];
    take(p.odd, tokens + 1, count - 1);
  } else {
    take(p.odd, tokens, count);
  }
  take(p.even, tokens, count);
  p.tokens += count;
}

void append(Pairing& p, const PartPairs& part) {
  assert(!p.items);
  if (part.tokens == 0) return;
  const Pairing* from = &part.even;
  // After an odd count such as 3, the part's first token is the value of p's pending pair, and the
  // rest pairs as `odd` did.
  if (p.tokens % 2 == 1) {
    take(p, &part.first, 1);
    from = &part.odd;
  }
  merge(p.summary, from->summary);
  p.tokens += from->tokens;
  p.load = from->load;
}

}  // namespace subsetmax
