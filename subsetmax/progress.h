#pragma once
// The exhaustive search as a person at a terminal sees it.

#include <vector>

#include "capacity.h"

namespace subsetmax {

// exhaustive(items), and when standard error is a terminal and the search
// will take more than a few seconds: how long, said up front, then the share
// done and the time left, redrawn a few times a second.
Choice search_watched(const std::vector<Item>& items);

}  // namespace subsetmax
