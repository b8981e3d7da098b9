#pragma once
// The default solver: a streaming summary of the items from which the best
// total follows in closed form, in memory that does not grow with n.
//
// Why it works: walking from position n-2 down, the suffix load S never
// goes negative. While S is 0 an item may be left out, or taken if its load
// is >= 0; once S > 0 every earlier position must be taken with a load >= S,
// so S at least doubles per position and, with 32-bit loads, a chain of
// positive suffix load spans at most kChain positions from the top.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capacity.h"

namespace subsetmax {

inline constexpr int kChain = 32;

struct Summary {
  uint64_t n = 0;
  Item top[kChain];       // min-heap of the kChain largest items
  int top_size = 0;
  Item last{};            // the smallest item: the last position
  uint64_t last_count = 0;  // how many items equal it (the last of them is the last position)
  int64_t free_gain = 0;  // sum of positive values with load 0
  // key() of `last`, and of the smallest kept item once kChain are kept:
  // most items are turned away by comparing their key with these two.
  uint64_t last_key = UINT64_MAX;
  uint64_t floor_key = 0;
};

// Adds one item. Amortised O(log kChain), in any order.
void add(Summary& s, Item item);

// Adds the items written as token pairs: tokens[2i] a load, tokens[2i+1]
// its value. O(pairs). The portable form; scan.h has faster ones.
void add_pairs(Summary& s, const int32_t* tokens, size_t pairs);
using AddPairs = void (*)(Summary& s, const int32_t* tokens, size_t pairs);

// What add() does but count the item and its free value: keeps it if it is
// among the smallest or largest. For kernels that sum free values themselves.
void consider(Summary& s, Item item);

// Adds what `part` summarises to `into`, as if its items had been added
// to it. O(kChain log kChain).
void merge(Summary& into, const Summary& part);

struct Best {
  int64_t total = 0;
  int chain_end = -1;  // chain occupies sorted positions 0..chain_end; -1: none
};

// O(kChain^2).
Best best(const Summary& s);

// The same total as exhaustive(), for any number of items, with one
// combination that reaches it. O(n log n).
Choice closed_form(const std::vector<Item>& items);

}  // namespace subsetmax
