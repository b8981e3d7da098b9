#include "explain.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "items_for_tests.h"

namespace subsetmax {
namespace {

// The combination each way names, as input positions, against the one
// closed_form() names from all the items kept: the second reading decided
// item by item from the summary, and the candidates a stream keeps.
void check(const std::vector<Item>& items) {
  const std::vector<uint32_t> want = closed_form(items).chosen;
  Summary s;
  for (const Item& item : items) add(s, item);
  const Best b = best(s);
  ChoiceFilter filter(s, b);
  std::vector<uint32_t> reread;
  for (uint32_t i = 0; i < items.size(); ++i)
    if (filter.chosen(items[i])) reread.push_back(i);
  ASSERT_EQ(reread, want) << "read again; input: " << show(items);

  Candidates c;
  for (const Item& item : items) c.add(item);
  const Best cb = best(c.summary());
  ASSERT_EQ(cb.total, b.total) << "input: " << show(items);
  std::vector<uint32_t> kept;
  for (const auto& [index, item] : c.chosen(cb)) {
    ASSERT_EQ(item, items[static_cast<size_t>(index)]) << "input: " << show(items);
    kept.push_back(static_cast<uint32_t>(index));
  }
  ASSERT_EQ(kept, want) << "kept from a stream; input: " << show(items);
}

// Every sequence of up to five items of a few kinds: ties everywhere, free
// items, the last position among equals, chains that stop at a tie.
TEST(Explain, Enumerated) {
  std::vector<Item> kinds;
  for (int32_t v : {-1, 2, 3})
    for (int32_t l : {0, 1, 2}) kinds.push_back(Item{v, l});
  const size_t k = kinds.size();
  for (size_t n = 0; n <= 5; ++n) {
    std::vector<size_t> pick(n, 0);
    for (;;) {
      std::vector<Item> items;
      for (size_t p : pick) items.push_back(kinds[p]);
      check(items);
      if (HasFatalFailure()) return;
      size_t i = 0;
      while (i < n && ++pick[i] == k) pick[i++] = 0;
      if (i == n) break;
    }
  }
}

// Random lists past the kept items' number, with many equal to the chain's
// last item and to the smallest, and wide ones.
TEST(Explain, Stress) {
  std::mt19937 rng(25);
  for (int round = 0; round < 3000; ++round) {
    const size_t n = rng() % (round % 2 ? 12 : 200);
    std::vector<Item> items;
    for (size_t i = 0; i < n; ++i) {
      switch (round % 3) {
        case 0:  // few kinds: ties at every place
          items.push_back(Item{static_cast<int32_t>(rng() % 4), static_cast<int32_t>(rng() % 3)});
          break;
        case 1:  // doubling chains among free items and noise
          items.push_back(Item{static_cast<int32_t>(rng() % 1000),
                               rng() % 3 == 0 ? 0 : static_cast<int32_t>(1u << (rng() % 31))});
          break;
        default:  // anything
          items.push_back(Item{static_cast<int32_t>(rng()), static_cast<int32_t>(rng())});
      }
    }
    check(items);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace subsetmax
