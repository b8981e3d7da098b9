#pragma once
// Items, their order, and the capacity test: what every solver agrees on.
//
// An item is a (value, load) pair held as std::pair<int32_t, int32_t> with
// `first` the value and `second` the load. Items are ordered descending by
// the pair; a combination passes the capacity test when every position
// k <= n-2 has a load (0 if excluded) at least the sum of the loads at
// positions k+1..n-2. The last position's load enters no sum and is never
// tested.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace subsetmax {

using Item = std::pair<int32_t, int32_t>;  // first: value, second: load

// A best total with one combination that reaches it, as 0-based indices
// into the items as given, ascending.
struct Choice {
  int64_t total = 0;
  std::vector<uint32_t> chosen;
};

// The order of items as one unsigned key: value, then load, each with its
// sign bit flipped. Read as one little-endian 64-bit word, a load token
// followed by its value token is the same key with both sign bits flipped.
inline uint64_t key(Item item) {
  return uint64_t{static_cast<uint32_t>(item.first) ^ 0x80000000u} << 32 |
         (static_cast<uint32_t>(item.second) ^ 0x80000000u);
}

// Sorted order used to name a combination: descending by pair, equal pairs
// in input order. Returns input indices. O(n log n).
std::vector<uint32_t> sorted_order(const std::vector<Item>& items);

// Whether the items at `chosen` (input indices) pass the capacity test when
// laid out in sorted_order, and their value total. For checking results.
// O(n log n).
bool passes(const std::vector<Item>& items, const std::vector<uint32_t>& chosen, int64_t* total);

}  // namespace subsetmax
