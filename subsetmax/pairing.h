#pragma once
// Tokens into items: each load token is followed by its value token, in
// batches that need not end on a pair.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "closed_form.h"

namespace subsetmax {

struct Pairing {
  Summary summary;
  AddPairs add_pairs = subsetmax::add_pairs;  // a kernel's, where one is chosen
  std::vector<Item>* items = nullptr;  // when set, the items go here instead
  uint64_t tokens = 0;                 // tokens taken so far
  int32_t load = 0;                    // the load of a pair not yet complete
};

// O(count).
void take(Pairing& p, const int32_t* tokens, size_t count);

// The tokens of a part of the input whose first token may be a load or a
// value: known only once everything before it has been read. So they are
// paired both ways.
struct PartPairs {
  Pairing even;       // pairs from the part's first token
  Pairing odd;        // pairs from its second; `first` completes one begun before
  int32_t first = 0;
  uint64_t tokens = 0;
};

// O(count).
void take(PartPairs& p, const int32_t* tokens, size_t count);

// Adds the part's items to `p` as if its tokens had been taken after p's.
// Requires p to keep a summary, not the items. O(kChain log kChain).
void append(Pairing& p, const PartPairs& part);

}  // namespace subsetmax
