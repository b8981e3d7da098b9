#pragma once
// Naming the items of a best combination without keeping every item.
//
// The combination closed_form() names is its chain (the top items in the
// order, equal items in input order), every free item (load 0, value
// above 0), and the last position (the last of the smallest items) where
// its value is above 0. Which items those are follows from the summary of
// them all and from each item's place among its equals, so a file is read
// a second time, each item decided as it comes (ChoiceFilter); a stream
// that cannot be read again keeps what may be chosen (Candidates).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "closed_form.h"
#include "input.h"

namespace subsetmax {

// Decides, item by item in input order, whether closed_form() would name
// it, from the summary `s` of all the items and its best `b`. O(1) an item.
class ChoiceFilter {
 public:
  ChoiceFilter(const Summary& s, const Best& b);
  bool chosen(Item item);

 private:
  uint64_t boundary_ = UINT64_MAX;  // the key of the chain's last item; above it, all are in
  uint64_t equal_left_ = 0;         // how many more items of that key are in
  uint64_t last_key_;
  uint64_t last_left_;              // items of the last key still to come, this one included
};

// What one reading keeps to name a best combination: the kChain largest
// items with their positions, the last of the smallest, and the free items
// as compact deltas of position and value. O(log kChain) an item; memory a
// few bytes a free item.
class Candidates {
 public:
  void add(Item item);  // the next item in input order

  // The summary of every item added, for best().
  Summary summary() const;

  // The items closed_form() names, as (0-based position, item), by position.
  std::vector<std::pair<uint64_t, Item>> chosen(const Best& b) const;

  uint64_t count() const { return n_; }

 private:
  struct Ranked {
    uint64_t key;
    uint64_t index;
    Item item;
  };
  uint64_t n_ = 0;
  std::vector<Ranked> top_;  // a heap: the lowest ranked first
  Ranked last_{UINT64_MAX, 0, {}};
  uint64_t last_count_ = 0;
  int64_t free_gain_ = 0;
  std::string free_;  // per free item: its position's gap from the last, its value (varints)
  uint64_t free_at_ = 0;
};

// Called now and then while items are read, with how many have been.
using ItemsRead = std::function<void(uint64_t items)>;

// The `n` items at `in` (just past the count) into `c`. Returns as
// read_ints does, `tokens` counting those taken. O(bytes read).
Token collect(Input& in, uint64_t n, Candidates& c, const ItemsRead& progress, uint64_t& tokens);

// Reads the `n` items at `in` (just past the count) again, and calls
// `each` with the position and item of those `filter` chooses, in order.
// Returns as read_ints does. O(bytes read).
Token reread_chosen(Input& in, uint64_t n, ChoiceFilter& filter,
                    const std::function<void(uint64_t index, Item item)>& each, const ItemsRead& progress);

}  // namespace subsetmax
