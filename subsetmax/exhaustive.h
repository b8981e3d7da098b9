#pragma once
// The reference search: every include/exclude combination, nothing pruned.

#include <cstdint>
#include <functional>
#include <vector>

#include "capacity.h"

namespace subsetmax {

// Largest number of items the exhaustive search accepts.
inline constexpr int kExhaustiveMax = 50;

// Called now and then during a long search with the share of combinations
// visited so far, from 0 to 1.
using Progress = std::function<void(double done)>;

// Visits all 2^n include/exclude combinations, no pruning. O(2^n * n).
// Requires items.size() <= kExhaustiveMax. Reentrant: its tables are its own.
Choice exhaustive(const std::vector<Item>& items, const Progress& progress = nullptr);

}  // namespace subsetmax
