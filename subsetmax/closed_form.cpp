#include "closed_form.h"

#include <algorithm>
#include <functional>

namespace subsetmax {

namespace {

// Earns its value whatever the suffix load: load 0 never raises the sum.
int64_t free_value(Item item) { return item.second == 0 && item.first > 0 ? item.first : 0; }

void keep(Summary& s, Item item) {
  // std::greater keeps the smallest of the kept items at the heap's front.
  if (s.top_size < kChain) {
    s.top[s.top_size++] = item;
    std::push_heap(s.top, s.top + s.top_size, std::greater<>());
  } else {
    std::pop_heap(s.top, s.top + kChain, std::greater<>());
    s.top[kChain - 1] = item;
    std::push_heap(s.top, s.top + kChain, std::greater<>());
  }
  if (s.top_size == kChain) s.floor_key = key(s.top[0]);
}

inline void consider_one(Summary& s, Item item) {
  const uint64_t k = key(item);
  if (k <= s.last_key) {
    s.last_count = k == s.last_key ? s.last_count + 1 : 1;
    s.last_key = k;
    s.last = item;
  }
  if (s.top_size < kChain || k > s.floor_key) keep(s, item);
}

inline void add_one(Summary& s, Item item) {
  s.free_gain += free_value(item);
  consider_one(s, item);
}

}  // namespace

void consider(Summary& s, Item item) { consider_one(s, item); }

void add(Summary& s, Item item) {
  add_one(s, item);
  ++s.n;
}

void add_pairs(Summary& s, const int32_t* tokens, size_t pairs) {
  for (size_t i = 0; i < pairs; ++i) add_one(s, Item{tokens[2 * i + 1], tokens[2 * i]});
  s.n += pairs;
}

void merge(Summary& into, const Summary& part) {
  if (part.n == 0) return;
  if (part.last_key <= into.last_key) {
    into.last_count = part.last_key == into.last_key ? into.last_count + part.last_count : part.last_count;
    into.last_key = part.last_key;
    into.last = part.last;
  }
  into.n += part.n;
  into.free_gain += part.free_gain;
  // The largest kChain of the union are among the largest of each.
  for (int i = 0; i < part.top_size; ++i)
    if (into.top_size < kChain || key(part.top[i]) > into.floor_key) keep(into, part.top[i]);
}

Best best(const Summary& s) {
  Best b;
  if (s.n == 0) return b;
  Item top[kChain];
  std::copy(s.top, s.top + s.top_size, top);
  std::sort(top, top + s.top_size, std::greater<>());

  // The last position is free: never tested, its load in no sum.
  const int64_t tail = std::max<int64_t>(s.last.first, 0);
  const int64_t rest = s.free_gain - free_value(s.last);  // positions 0..n-2
  b.total = rest + tail;

  // A chain ending at p takes positions 0..p; each needs a load at least
  // the sum of the loads after it in the chain, and the chain's end a
  // positive load. Positions p+1..n-2 then see a suffix load of 0. The
  // chain cannot end at the last position, nor go past the kept items.
  const int64_t chain_ends = std::min<int64_t>(s.top_size, static_cast<int64_t>(s.n) - 1);
  int64_t prefix_value = 0, prefix_free = 0;
  for (int p = 0; p < chain_ends; ++p) {
    prefix_value += top[p].first;
    prefix_free += free_value(top[p]);
    if (top[p].second <= 0) continue;
    int64_t load = top[p].second;
    bool ok = true;
    for (int k = p - 1; k >= 0 && ok; --k) {
      ok = top[k].second >= load;
      load += top[k].second;
    }
    const int64_t total = prefix_value + rest - prefix_free + tail;
    if (ok && total > b.total) {
      b.total = total;
      b.chain_end = p;
    }
  }
  return b;
}

Choice closed_form(const std::vector<Item>& items) {
  Summary s;
  for (const Item& item : items) add(s, item);
  const Best b = best(s);
  Choice c;
  c.total = b.total;
  const std::vector<uint32_t> order = sorted_order(items);
  const size_t size = order.size();
  for (size_t k = 0; k < size; ++k) {
    const Item& item = items[order[k]];
    const bool in_chain = static_cast<int64_t>(k) <= b.chain_end;
    const bool is_last = k + 1 == size;
    if (in_chain || (is_last ? item.first > 0 : free_value(item) > 0)) c.chosen.push_back(order[k]);
  }
  std::sort(c.chosen.begin(), c.chosen.end());
  return c;
}

}  // namespace subsetmax
