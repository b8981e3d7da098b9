/*
 * Sorts items descending, with ties in input order, then checks a combination by walking the
 * sorted positions backward and comparing each load with the loads summed after it.
 */
#include "capacity.h"

#include <algorithm>
#include <numeric>

namespace subsetmax {

std::vector<uint32_t> sorted_order(const std::vector<Item>& items) {
  std::vector<uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    if (items[x] != items[y]) return items[x] > items[y];
    return x < y;
  });
  return order;
}

bool passes(const std::vector<Item>& items, const std::vector<uint32_t>& chosen, int64_t* total) {
  std::vector<bool> in(items.size());
  // at() throws on an out-of-range index; a duplicate index just marks the item again.
  for (uint32_t i : chosen) in.at(i) = true;
  const std::vector<uint32_t> order = sorted_order(items);
  *total = 0;
  int64_t suffix = 0;  // loads of included positions k+1..n-2
  bool ok = true;
  for (size_t k = order.size(); k-- > 0;) {
    const Item item = in[order[k]] ? items[order[k]] : Item{0, 0};
    *total += item.first;
    // The last load joins no sum: sorted loads 5,3,2,9 pass, as 2>=0, 3>=2 and 5>=5.
    if (k + 1 == order.size()) continue;
    if (suffix > item.second) ok = false;
    suffix += item.second;
  }
  return ok;
}

}  // namespace subsetmax
