#pragma once
// Items as a failing test shows them.

#include <sstream>
#include <string>
#include <vector>

#include "capacity.h"

namespace subsetmax {

// The items as the program reads them: count, then "load value" pairs.
inline std::string show(const std::vector<Item>& items) {
  std::ostringstream out;
  out << items.size();
  for (const Item& it : items) out << "  " << it.second << ' ' << it.first;
  return out.str();
}

}  // namespace subsetmax
