#include "closed_form.h"
#include "exhaustive.h"
#include "pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "items_for_tests.h"

namespace subsetmax {
namespace {

// Draws of an integer evenly from [lo, hi], with rng.
auto uniform_in(std::mt19937& rng) {
  return [&rng](int64_t lo, int64_t hi) {
    return static_cast<int32_t>(std::uniform_int_distribution<int64_t>(lo, hi)(rng));
  };
}

// Both modes must print the same total, and each combination they name must
// pass the capacity test and add up to that total.
void check(const std::vector<Item>& items) {
  const Choice slow = exhaustive(items);
  const Choice fast = closed_form(items);
  ASSERT_EQ(fast.total, slow.total) << "input: " << show(items);
  for (const Choice* c : {&slow, &fast}) {
    int64_t total = 0;
    ASSERT_TRUE(passes(items, c->chosen, &total))
        << (c == &slow ? "exhaustive" : "closed form") << " names a failing combination; input: "
        << show(items);
    ASSERT_EQ(total, c->total) << "named items do not add up; input: " << show(items);
  }
}

std::vector<Item> from_input(std::initializer_list<std::pair<int32_t, int32_t>> pairs) {
  std::vector<Item> items;
  for (auto [load, value] : pairs) items.push_back(Item{value, load});
  return items;
}

TEST(Search, Simple) {
  struct Case {
    std::vector<Item> items;
    int64_t total;
  };
  const Case cases[] = {
      {{}, 0},
      {from_input({{5, 7}}), 7},
      {from_input({{5, -7}}), 0},
      {from_input({{-1, 10}, {5, 20}}), 30},
      {from_input({{-3, 9}, {4, 1}}), 1},
      {from_input({{1, 30}, {5, 20}, {100, 10}}), 40},
      {from_input({{1, 10}, {5, 10}, {0, 1}}), 21},
      {from_input({{4, 10}, {4, 10}, {4, 10}}), 30},
      {from_input({{1, 40}, {4, 30}, {2, 20}, {1, 10}}), 50},
      {from_input({{8, 40}, {4, 30}, {2, 20}, {1, 10}}), 100},
      // Load sums past 32 bits: 2L must not wrap to a negative and pass.
      {from_input({{INT32_MAX, 4}, {INT32_MAX, 3}, {INT32_MAX, 2}, {0, 1}}), 8},
      // Totals past 32 bits.
      {from_input({{0, INT32_MAX}, {0, INT32_MAX}, {0, INT32_MAX}}), 3 * int64_t{INT32_MAX}},
      {from_input({{INT32_MIN, INT32_MIN}, {0, INT32_MIN}}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exhaustive(c.items).total, c.total) << "input: " << show(c.items);
    EXPECT_EQ(closed_form(c.items).total, c.total) << "input: " << show(c.items);
    check(c.items);
  }
}

// Every multiset of up to 6 items over small values and loads, ties, zeros
// and negatives included. Input order does not change the total; the random
// run below varies it.
TEST(Search, Enumerated) {
  const int32_t values[] = {-1, 0, 2, 3};
  const int32_t loads[] = {-1, 0, 1, 2, 4};
  std::vector<Item> kinds;
  for (int32_t v : values)
    for (int32_t l : loads) kinds.push_back(Item{v, l});
  const int k = static_cast<int>(kinds.size());

  for (int n = 0; n <= 6; ++n) {
    std::vector<int> pick(static_cast<size_t>(n), 0);  // non-decreasing kind indices
    for (;;) {
      std::vector<Item> items;
      for (int p : pick) items.push_back(kinds[static_cast<size_t>(p)]);
      check(items);
      if (HasFatalFailure()) return;
      int i = n - 1;
      while (i >= 0 && pick[static_cast<size_t>(i)] == k - 1) --i;
      if (i < 0) break;
      const int next = pick[static_cast<size_t>(i)] + 1;
      for (int j = i; j < n; ++j) pick[static_cast<size_t>(j)] = next;
    }
  }
}

// Random inputs of up to 16 items in several shapes: narrow ranges (ties),
// wide ranges, and valid doubling chains on the top values with noise.
TEST(Search, Stress) {
  std::mt19937 rng(20261211);
  auto uniform = uniform_in(rng);
  for (int round = 0; round < 600; ++round) {
    const int n = uniform(0, 16);
    std::vector<Item> items;
    switch (round % 4) {
      case 0:  // narrow: many ties
        for (int i = 0; i < n; ++i) items.push_back(Item{uniform(-2, 3), uniform(-2, 4)});
        break;
      case 1:  // the whole 32-bit range
        for (int i = 0; i < n; ++i)
          items.push_back(Item{uniform(INT32_MIN, INT32_MAX), uniform(INT32_MIN, INT32_MAX)});
        break;
      case 2:  // extremes and zeros
        for (int i = 0; i < n; ++i) {
          const int32_t pool[] = {INT32_MIN, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
          items.push_back(Item{pool[uniform(0, 5)], pool[uniform(0, 5)]});
        }
        break;
      default: {  // a chain of doubling loads under the largest values
        const int chain = uniform(0, n);
        int64_t suffix = 0;
        int32_t value = 1000;
        std::vector<Item> top;
        for (int i = 0; i < chain; ++i) {
          const int64_t load = std::clamp<int64_t>(
              i == 0 ? uniform(1, 3) : suffix + uniform(-1, 2), INT32_MIN, INT32_MAX);
          suffix += load;
          value -= uniform(0, 5);  // ties now and then
          top.push_back(Item{value, static_cast<int32_t>(load)});
        }
        for (int i = chain; i < n; ++i)
          items.push_back(Item{uniform(-5, value), uniform(0, 2) == 0 ? 0 : uniform(-3, 6)});
        items.insert(items.end(), top.begin(), top.end());
        std::shuffle(items.begin(), items.end(), rng);
      }
    }
    check(items);
    if (HasFatalFailure()) return;
  }
}

// The longest chain 32-bit loads allow, loads 2^30, 2^29, ..., 2, 1, 1 under
// the 32 largest values, is found whole.
TEST(Search, Bound) {
  constexpr int kLongest = 32;
  std::vector<Item> items;
  int64_t want = 0;
  for (int k = 0; k < kLongest; ++k) {
    const int32_t load = k == kLongest - 1 ? 1 : int32_t{1} << (kLongest - 2 - k);
    items.push_back(Item{1000 - k, load});
    want += 1000 - k;
  }
  items.push_back(Item{8, 5});  // cannot extend the chain: left out
  items.push_back(Item{7, 5});  // the last position: free
  want += 7;
  std::reverse(items.begin(), items.end());
  Summary s;
  for (const Item& it : items) add(s, it);
  const Best b = best(s);
  EXPECT_EQ(b.total, want);
  EXPECT_EQ(b.chain_end, kLongest - 1);
  EXPECT_EQ(closed_form(items).total, want);
}

// Summaries of the parts of an item list, merged in any grouping, equal one
// summary of all of it: the same total, smallest item, count and kept items.
// All-positive values, zero loads and ties are where a part's own smallest
// item or free values would be lost.
TEST(Merge, Stress) {
  std::mt19937 rng(33);
  auto uniform = uniform_in(rng);
  for (int round = 0; round < 3000; ++round) {
    const int n = uniform(0, 120);
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) {
      switch (round % 3) {
        case 0:  // all positive, ties
          items.push_back(Item{uniform(1, 6), uniform(0, 3)});
          break;
        case 1:  // anything
          items.push_back(Item{uniform(INT32_MIN, INT32_MAX), uniform(INT32_MIN, INT32_MAX)});
          break;
        default:  // chains and free items
          items.push_back(Item{uniform(-3, 1000), uniform(0, 2) == 0 ? 0 : int32_t{1} << uniform(0, 30)});
      }
    }
    Summary whole;
    for (const Item& it : items) add(whole, it);
    // Up to four parts, cut anywhere, empty ones included.
    std::vector<size_t> cuts = {0, static_cast<size_t>(n)};
    for (int c = uniform(0, 3); c > 0; --c) cuts.push_back(static_cast<size_t>(uniform(0, n)));
    std::sort(cuts.begin(), cuts.end());
    Summary merged;
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
      Summary part;
      for (size_t i = cuts[c]; i < cuts[c + 1]; ++i) add(part, items[i]);
      merge(merged, part);
    }
    std::vector<Item> kept_whole(whole.top, whole.top + whole.top_size), kept(merged.top, merged.top + merged.top_size);
    std::sort(kept_whole.begin(), kept_whole.end());
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(best(merged).total, best(whole).total) << "input: " << show(items);
    ASSERT_EQ(merged.n, whole.n);
    ASSERT_EQ(merged.last, whole.last) << "input: " << show(items);
    ASSERT_EQ(merged.last_count, whole.last_count) << "input: " << show(items);
    ASSERT_EQ(merged.last_count, static_cast<uint64_t>(std::count(items.begin(), items.end(), whole.last)))
        << "input: " << show(items);
    ASSERT_EQ(merged.free_gain, whole.free_gain) << "input: " << show(items);
    ASSERT_EQ(kept, kept_whole) << "input: " << show(items);
  }
}

// Tokens taken in batches of any size, into a pairing or into a part paired
// both ways and then appended after any number of tokens, give the items
// that one pairing of all tokens gives.
TEST(Pairing, Stress) {
  std::mt19937 rng(34);
  for (int round = 0; round < 2000; ++round) {
    std::vector<int32_t> tokens(rng() % 60);
    for (int32_t& t : tokens) t = static_cast<int32_t>(rng() % 7) - 2;
    const size_t cut = tokens.empty() ? 0 : rng() % (tokens.size() + 1);
    std::vector<Item> want;
    Pairing one;
    one.items = &want;
    for (size_t i = 0; i < tokens.size();) {  // batches of 1 to 5
      const size_t k = std::min<size_t>(tokens.size() - i, 1 + rng() % 5);
      take(one, tokens.data() + i, k);
      i += k;
    }
    Pairing near;
    take(near, tokens.data(), cut);
    PartPairs far;
    for (size_t i = cut; i < tokens.size();) {
      const size_t k = std::min<size_t>(tokens.size() - i, 1 + rng() % 5);
      take(far, tokens.data() + i, k);
      i += k;
    }
    append(near, far);
    Summary whole;
    for (const Item& it : want) add(whole, it);
    ASSERT_EQ(near.tokens, tokens.size());
    ASSERT_EQ(near.summary.n, whole.n) << "round " << round << ", cut " << cut;
    ASSERT_EQ(best(near.summary).total, best(whole).total) << "round " << round << ", cut " << cut;
    ASSERT_EQ(near.summary.free_gain, whole.free_gain) << "round " << round << ", cut " << cut;
    if (tokens.size() % 2) {
      ASSERT_EQ(near.load, tokens.back()) << "the load of a pair left open";
    }
  }
}

// The stated limit is checked where it is stated, not only on the command line.
TEST(SearchDeathTest, Bound) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserts are off in this build";
#else
  const std::vector<Item> items(kExhaustiveMax + 1, Item{1, 1});
  EXPECT_DEATH(exhaustive(items), "kExhaustiveMax");
#endif
}

}  // namespace
}  // namespace subsetmax
