#pragma once
// The exhaustive search as a person at a terminal sees it.

#include <vector>

#include "capacity.h"

namespace subsetmax {

// exhaustive(items), and when standard error is a terminal and the search
// takes more than a few seconds: how long, said a second into it, then the
// share done and the time left, redrawn a few times a second, cut to the
// terminal's width and cleared at the end or when Ctrl-C ends it.
Choice search_watched(const std::vector<Item>& items);

}  // namespace subsetmax
