#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace subsetmax {
namespace {

// The data as the reader lays it out: a byte before it, the sentinel after
// it, and room to read ahead.
struct Laid {
  std::vector<char> bytes;
  const char* begin;
  const char* end;
  explicit Laid(const std::string& text) : bytes(1 + text.size() + 1 + kOverread, '\0') {
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    begin = bytes.data() + 1;
    end = begin + text.size();
    bytes[1 + text.size()] = '#';
  }
};

// Everything a kernel parses from `text`, `max` at a time, and where it
// stops (past any white space).
std::string parse_all(ParseInts parse, const std::string& text, size_t max) {
  const Laid laid(text);
  const char* p = laid.begin;
  std::string out;
  int32_t values[64];
  for (size_t got; (got = parse(p, values, max)) > 0;)
    for (size_t i = 0; i < got; ++i) out += std::to_string(values[i]) + " ";
  while (is_space(*p)) ++p;
  return out + "| stopped at " + std::to_string(p - laid.begin);
}

std::string random_text(std::mt19937& rng) {
  const std::string spaces[] = {" ", "\n", "\t", "\r\n", "\r", "\v\f", "   "};
  std::string text(rng() % 70, ' ');  // tokens land on every offset of a step
  const int tokens = static_cast<int>(rng() % 40);
  for (int t = 0; t < tokens; ++t) {
    if (rng() % 50 == 0) {  // now and then something malformed or long
      const char* odd[] = {"-", "+", "x", "1-", "--1", "2147483648", "-2147483649",
                           "1234567812345678", "00000000000000000000000001", "\x80", "#",
                           "000000000012", "-00000000002147483648", "00002147483647", "\x01", "3\x1f"};
      text += odd[rng() % 16];
    } else {
      if (rng() % 3 == 0) text += "-+"[rng() % 2];
      const size_t digits = 1 + rng() % (rng() % 2 ? 3 : 10);
      for (size_t i = 0; i < digits; ++i) text += static_cast<char>('0' + rng() % 10);
    }
    text += spaces[rng() % 7];
  }
  return text;
}

// Every kernel this CPU runs computes what the portable one does.
TEST(Scan, Stress) {
  Kernels all[8];
  const size_t count = available_kernels(all, 8);
  ASSERT_STREQ(all[count - 1].name, "portable");
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng);
    const size_t max = 1 + rng() % 64;
    const std::string want = parse_all(parse_ints_portable, text, max);
    const Laid laid(text);
    const uint64_t lines = count_line_ends_portable(laid.begin, laid.end);
    for (size_t k = 0; k + 1 < count; ++k) {
      ASSERT_EQ(parse_all(all[k].parse_ints, text, max), want)
          << all[k].name << ", max " << max << ", input: \"" << text << "\"";
      ASSERT_EQ(all[k].count_line_ends(laid.begin, laid.end), lines) << all[k].name << ", input: \"" << text << "\"";
    }
  }
}

TEST(Scan, Simple) {
  Kernels all[8];
  const size_t count = available_kernels(all, 8);
  struct Case {
    const char* text;
    const char* parsed;
  };
  const Case cases[] = {
      {"", "| stopped at 0"},
      {"1 -2 +3\n", "1 -2 3 | stopped at 8"},
      {"1 -2 +3", "1 -2 | stopped at 5"},  // the last token may go on
      {"2147483647 -2147483648 2147483648 5 ", "2147483647 -2147483648 | stopped at 23"},
      {"123456789012345 1234567890123456 ", "| stopped at 0"},
      {"7 - 8 ", "7 | stopped at 2"},
      {"7 1x 8 ", "7 | stopped at 2"},
      {"000000000000009 ", "9 | stopped at 16"},
      {"0000000000000009 ", "| stopped at 0"},  // sixteen digits: left to the reader's slow path
      // Lanes as wide as the longest token: a negative zero among them, 12
      // and 13 digits, each at the 32-bit limits.
      {"-0 123456789 ", "0 123456789 | stopped at 13"},
      {"-2147483648 000002147483647 -000002147483648 ", "-2147483648 2147483647 -2147483648 | stopped at 45"},
      {"1 0000002147483648 ", "1 | stopped at 2"},
      {"1 000002147483648 ", "1 | stopped at 2"},
  };
  for (size_t k = 0; k < count; ++k)
    for (const Case& c : cases) EXPECT_EQ(parse_all(all[k].parse_ints, c.text, 64), c.parsed) << all[k].name << ": " << c.text;
}

// Every consumer sums up what the portable one does, in batches of any size:
// the same count, smallest item, free values and kept items.
TEST(Scan, Pairs) {
  Kernels all[8];
  const size_t count = available_kernels(all, 8);
  std::mt19937 rng(12);
  for (int round = 0; round < 4000; ++round) {
    const size_t pairs = rng() % 300;
    std::vector<int32_t> tokens(2 * pairs);
    const int shape = round % 4;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (shape == 0) {  // small: ties and loads of 0
        tokens[i] = static_cast<int32_t>(rng() % 5) - 1;
      } else if (shape == 1) {  // anything
        tokens[i] = static_cast<int32_t>(rng());
      } else if (shape == 2) {  // rising values: every item is kept for a while
        tokens[i] = i % 2 ? static_cast<int32_t>(i) : static_cast<int32_t>(rng() % 3);
      } else {  // the extremes
        const int32_t pool[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX};
        tokens[i] = pool[rng() % 6];
      }
    }
    Summary want;
    add_pairs(want, tokens.data(), pairs);
    for (size_t k = 0; k + 1 < count; ++k) {
      Summary got;
      for (size_t i = 0; i < pairs;) {
        const size_t batch = std::min<size_t>(pairs - i, rng() % 40);
        all[k].add_pairs(got, tokens.data() + 2 * i, batch);
        i += batch;
      }
      std::vector<Item> kept(got.top, got.top + got.top_size), kept_want(want.top, want.top + want.top_size);
      std::sort(kept.begin(), kept.end());
      std::sort(kept_want.begin(), kept_want.end());
      const std::string what = std::string(all[k].name) + ", round " + std::to_string(round);
      ASSERT_EQ(got.n, want.n) << what;
      ASSERT_EQ(got.last, want.last) << what;
      ASSERT_EQ(got.free_gain, want.free_gain) << what;
      ASSERT_EQ(kept, kept_want) << what;
    }
  }
}

}  // namespace
}  // namespace subsetmax
