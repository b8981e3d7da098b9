/*
 * Names the items of one best combination as the items stream past, by either of two routes.
 * Candidates keeps, in one pass, a heap of the kChain highest-ranked items with their positions,
 * the last of the smallest, and the free items packed as varint gaps; its summary() feeds best(),
 * and chosen() maps that best back to positions. ChoiceFilter instead takes the summary and best
 * of a first pass and decides each item on a second reading, counting down equal keys so earlier
 * equals win. Both readings go through ItemSink, which pairs load and value tokens across batch
 * boundaries.
 */
#include "explain.h"

#include <algorithm>
#include <functional>

#include "read_loop.h"

namespace subsetmax {

namespace {

// Free: earns its value whatever the suffix load.
bool is_free(Item item) { return item.second == 0 && item.first > 0; }

// Seven bits a byte, lowest first, the high bit set on every byte but the last: 300 is written
// 0xAC 0x02.
void put_varint(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
  out += static_cast<char>(v);
}

// Reads back the bytes put_varint wrote, leaving `at` just past them.
uint64_t get_varint(const std::string& in, size_t& at) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    v |= uint64_t{byte & 0x7fu} << shift;
    if (byte < 0x80) return v;
  }
}

}  // namespace

ChoiceFilter::ChoiceFilter(const Summary& s, const Best& b) : last_key_(s.last_key), last_left_(s.last_count) {
  // With no chain, boundary_ stays UINT64_MAX and equal_left_ 0, so only free items and the last
  // position are chosen.
  if (b.chain_end < 0) return;
  Item top[kChain];
  std::copy(s.top, s.top + s.top_size, top);
  std::sort(top, top + s.top_size, std::greater<>());
  boundary_ = key(top[b.chain_end]);
  // Of the items with the boundary key, only this many are in, and they are taken in input order.
  for (int i = 0; i <= b.chain_end; ++i) equal_left_ += key(top[i]) == boundary_;
}

bool ChoiceFilter::chosen(Item item) {
  const uint64_t k = key(item);
  bool in = is_free(item) || k > boundary_;
  if (k == boundary_ && equal_left_ > 0) {  // the first of those equal to the chain's last
    --equal_left_;
    in = true;
  }
  // last_left_ starts at the count of smallest items, so it reaches 0 only at the last of them,
  // which is the last position.
  if (k == last_key_ && --last_left_ == 0 && item.first > 0) in = true;  // the last position
  return in;
}

namespace {

// Higher keys first; among equal keys, the earlier first.
template <typename Ranked>
bool ranks_above(const Ranked& a, const Ranked& b) {
  return a.key > b.key || (a.key == b.key && a.index < b.index);
}

}  // namespace

void Candidates::add(Item item) {
  const uint64_t index = n_++;
  const Ranked r{key(item), index, item};
  if (is_free(item)) {
    free_gain_ += item.first;
    // Storing gaps keeps the varints short; chosen() sums them back up from 0.
    put_varint(free_, index - free_at_);
    put_varint(free_, static_cast<uint64_t>(item.first));
    free_at_ = index;
  }
  if (r.key <= last_.key) {  // (equal: the later is the last position)
    last_count_ = r.key == last_.key ? last_count_ + 1 : 1;
    last_ = r;
  }
  // A heap with the lowest ranked of the kept at its front.
  auto lower = [](const Ranked& a, const Ranked& b) { return ranks_above(a, b); };
  if (top_.size() < kChain) {
    top_.push_back(r);
    std::push_heap(top_.begin(), top_.end(), lower);
  } else if (ranks_above(r, top_.front())) {
    std::pop_heap(top_.begin(), top_.end(), lower);
    top_.back() = r;
    std::push_heap(top_.begin(), top_.end(), lower);
  }
}

Summary Candidates::summary() const {
  Summary s;
  s.n = n_;
  for (const Ranked& r : top_) s.top[s.top_size++] = r.item;
  s.last = last_.item;
  s.last_key = last_.key;
  s.last_count = last_count_;
  s.free_gain = free_gain_;
  return s;
}

std::vector<std::pair<uint64_t, Item>> Candidates::chosen(const Best& b) const {
  std::vector<std::pair<uint64_t, Item>> out;
  std::vector<Ranked> chain = top_;
  std::sort(chain.begin(), chain.end(), ranks_above<Ranked>);
  for (int i = 0; i <= b.chain_end; ++i) out.emplace_back(chain[static_cast<size_t>(i)].index, chain[static_cast<size_t>(i)].item);
  uint64_t index = 0;
  for (size_t at = 0; at < free_.size();) {
    index += get_varint(free_, at);
    out.emplace_back(index, Item{static_cast<int32_t>(get_varint(free_, at)), 0});
  }
  if (n_ > 0 && last_.item.first > 0) out.emplace_back(last_.index, last_.item);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b2) { return a.first < b2.first; });
  // An item that is both free and in the chain, or also the last position, appears twice with the
  // same position; only one copy is kept.
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b2) { return a.first == b2.first; }),
            out.end());
  return out;
}

namespace {

// Tokens into items, one at a time; batches need not end on a pair.
struct ItemSink {
  std::function<void(Item)> item;
  const ItemsRead* progress;
  uint64_t tokens = 0;
  int32_t load = 0;

  static void take(void* sink, const int32_t* values, size_t count) {
    auto& s = *static_cast<ItemSink*>(sink);
    for (size_t i = 0; i < count; ++i, ++s.tokens) {
      // The token count runs across batches, so a pair split between two calls keeps its load here
      // until its value arrives.
      if (s.tokens % 2 == 0) {
        s.load = values[i];
      } else {
        s.item(Item{values[i], s.load});
      }
    }
    if (*s.progress) (*s.progress)(s.tokens / 2);
  }
};

Token read_items(Input& in, uint64_t n, ItemSink& sink, uint64_t& tokens) {
  tokens = 0;
  return read_ints(in, 2 * n, ItemSink::take, &sink, tokens);
}

}  // namespace

Token collect(Input& in, uint64_t n, Candidates& c, const ItemsRead& progress, uint64_t& tokens) {
  ItemSink sink{[&c](Item item) { c.add(item); }, &progress};
  return read_items(in, n, sink, tokens);
}

Token reread_chosen(Input& in, uint64_t n, ChoiceFilter& filter,
                    const std::function<void(uint64_t index, Item item)>& each, const ItemsRead& progress) {
  uint64_t index = 0;
  // Every item is counted, chosen or not. The filter's counters are used up by one pass, so a
  // ChoiceFilter serves only one reading.
  ItemSink sink{[&](Item item) {
                  if (filter.chosen(item)) each(index, item);
                  ++index;
                },
                &progress};
  uint64_t tokens = 0;
  return read_items(in, n, sink, tokens);
}

}  // namespace subsetmax
