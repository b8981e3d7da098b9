#include "exhaustive.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace subsetmax {

namespace {

// The search works in place on its tables: an excluded position holds
// (0, 0) for the duration of its branch. Sums are 64-bit so no total can
// overflow.
struct Search {
  int n = 0;
  Item a[kExhaustiveMax];
  int64_t ss[kExhaustiveMax] = {};
  int64_t res = 0;
  uint64_t path = 0;       // bit i: position i included on this path
  uint64_t best_take = 0;  // the empty combination always passes with total 0
  uint64_t leaves = 0;     // visited so far
  const Progress* progress = nullptr;
};

constexpr uint64_t kTick = (uint64_t{1} << 20) - 1;  // leaves between reports

void dfs(Search& s, int i) {
  if (i != s.n) {
    const Item saved = s.a[i];
    s.path |= uint64_t{1} << i;
    dfs(s, i + 1);
    s.path &= ~(uint64_t{1} << i);
    s.a[i].second = 0;
    s.a[i].first = 0;
    dfs(s, i + 1);
    s.a[i] = saved;
    return;
  }
  const int n = s.n;
  if ((++s.leaves & kTick) == 0 && *s.progress) (*s.progress)(std::ldexp(static_cast<double>(s.leaves), -n));
  // ss[n-1] stays 0, so the last position's load enters no sum.
  for (int j = n - 2; j >= 0; --j) s.ss[j] = s.ss[j + 1] + s.a[j].second;
  bool ok = true;
  for (int k = n - 2; k >= 0; --k)
    if (s.ss[k + 1] > s.a[k].second) ok = false;
  if (!ok) return;
  int64_t total = 0;
  for (int m = 0; m < n; ++m) total += s.a[m].first;
  if (total > s.res) {
    s.res = total;
    s.best_take = s.path;
  }
}

}  // namespace

Choice exhaustive(const std::vector<Item>& items, const Progress& progress) {
  assert(items.size() <= kExhaustiveMax);
  const std::vector<uint32_t> order = sorted_order(items);
  Search s;
  s.n = static_cast<int>(items.size());
  s.progress = &progress;
  for (int i = 0; i < s.n; ++i) s.a[i] = items[order[static_cast<size_t>(i)]];
  dfs(s, 0);
  Choice c;
  c.total = s.res;
  for (int i = 0; i < s.n; ++i)
    if (s.best_take >> i & 1) c.chosen.push_back(order[static_cast<size_t>(i)]);
  std::sort(c.chosen.begin(), c.chosen.end());
  return c;
}

}  // namespace subsetmax
