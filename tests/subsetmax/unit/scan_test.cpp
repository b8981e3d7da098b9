#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "kernels_for_tests.h"

namespace subsetmax {
namespace {

// The data as the reader lays it out: a byte before it, the sentinel after
// it, and room to read ahead.
struct Laid {
  std::vector<char> bytes;
  const char* begin;
  const char* end;
  explicit Laid(const std::string& text) : bytes(kUnderread + text.size() + 1 + kOverread, '\0') {
    std::copy(text.begin(), text.end(), bytes.begin() + kUnderread);
    begin = bytes.data() + kUnderread;
    end = begin + text.size();
    bytes[kUnderread + text.size()] = '#';
  }
};

// The contract every kernel keeps, read plainly a byte at a time: up to
// `max` tokens, white space skipped before each, while each is an optional
// sign and 1 to 15 digits, in the signed 32-bit range, followed by white
// space. p is left just past the last token taken when `max` were taken,
// else on the first byte of the token not taken.
size_t parse_reference(const char*& p, int32_t* out, size_t max) {
  const char* q = p;
  size_t k = 0;
  while (k < max) {
    while (is_space(*q)) ++q;
    const char* const token = q;
    const bool negative = *q == '-';
    q += *q == '-' || *q == '+';
    uint64_t magnitude = 0;
    size_t digits = 0;
    for (; *q >= '0' && *q <= '9' && digits < 16; ++q, ++digits) magnitude = magnitude * 10 + uint64_t(*q - '0');
    if (digits == 0 || digits > 15 || !is_space(*q) || magnitude > uint64_t{INT32_MAX} + negative) {
      q = token;
      break;
    }
    out[k++] = static_cast<int32_t>(negative ? 0 - magnitude : magnitude);
  }
  p = q;
  return k;
}

// What a kernel makes of `text`, `max` at a time, call by call: the values
// each call gives and where it leaves p, until a call gives none. A call
// that gives more than `max`, or writes past them, ends it with a problem.
struct Transcript {
  std::vector<int32_t> values;
  std::vector<std::pair<size_t, ptrdiff_t>> calls;  // values given, where p was left
  std::string problem;
  bool operator==(const Transcript& o) const {
    return values == o.values && calls == o.calls && problem == o.problem;
  }
};

std::string show(const Transcript& t) {
  std::string out;
  size_t at = 0;
  for (size_t c = 0; c < t.calls.size(); ++c) {
    for (size_t i = 0; i < t.calls[c].first; ++i) out += std::to_string(t.values[at++]) + " ";
    out += "@" + std::to_string(t.calls[c].second) + (c + 1 < t.calls.size() ? "; " : "");
  }
  return out + (t.problem.empty() ? "" : " ! " + t.problem);
}

Transcript run_calls(ParseInts parse, const std::string& text, size_t max) {
  const Laid laid(text);
  const char* p = laid.begin;
  Transcript t;
  constexpr int32_t kCanary = 0x5a5a5a5a;
  std::vector<int32_t> values(max + 16, kCanary);
  for (;;) {
    const size_t got = parse(p, values.data(), max);
    t.values.insert(t.values.end(), values.begin(), values.begin() + static_cast<ptrdiff_t>(std::min(got, max)));
    t.calls.emplace_back(std::min(got, max), p - laid.begin);
    if (got > max) t.problem = "gave " + std::to_string(got) + ", more than max";
    for (size_t i = max; i < values.size() && t.problem.empty(); ++i)
      if (values[i] != kCanary) t.problem = "wrote past max";
    if (got == 0 || !t.problem.empty()) return t;
  }
}

std::string transcript(ParseInts parse, const std::string& text, size_t max) {
  return show(run_calls(parse, text, max));
}

// Every kernel this CPU runs, the portable one last.
std::vector<Kernels> all_kernels() {
  Kernels all[8];
  const size_t count = available_kernels(all, 8);
  EXPECT_STREQ(all[count - 1].name, "portable");
  return std::vector<Kernels>(all, all + count);
}

// Each kernel against the reference on `text` with every `max` given; the
// failing input is printed.
void expect_all_agree(const std::vector<Kernels>& kernels, const std::string& text, std::initializer_list<size_t> maxes,
                      const std::string& what = "") {
  for (size_t max : maxes) {
    const Transcript want = run_calls(parse_reference, text, max);
    for (const Kernels& k : kernels) {
      const Transcript got = run_calls(k.parse_ints, text, max);
      ASSERT_TRUE(got == want) << k.name << ", max " << max << ", " << what << " input: \"" << text << "\"\n  got:  "
                               << show(got) << "\n  want: " << show(want);
    }
  }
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

// Every kernel computes what the reference does, on random token streams.
TEST(Scan, Stress) {
  const std::vector<Kernels> kernels = all_kernels();
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng);
    const size_t max = 1 + rng() % 64;
    expect_all_agree(kernels, text, {max});
    const Laid laid(text);
    const uint64_t lines = count_line_ends_portable(laid.begin, laid.end);
    for (const Kernels& k : kernels)
      ASSERT_EQ(k.count_line_ends(laid.begin, laid.end), lines) << k.name << ", input: \"" << text << "\"";
    if (HasFailure()) return;
  }
}

// The seams of every kernel's windows and steps: each token length from 1
// to 20 starting at every offset around 64 and 128 bytes from where a
// kernel starts or from where a step may start (after a first token that
// turns the two-window step on, or after a short one), plain, signed,
// zero-padded to the 32-bit limits or to a small value, or with a bad byte
// at its start or end; followed by tokens of one digit, or some longer
// among them; with the limit on tokens falling before, on and after it.
class KernelScan : public ::testing::TestWithParam<Kernels> {};

TEST_P(KernelScan, Seams) {
  const std::vector<Kernels> kernels = {GetParam()};
  const std::string leads[] = {"", "1234567890", "-987654321", "12"};
  std::string tails[2];
  for (int i = 0; tails[0].size() < 200; ++i) tails[0] += std::to_string(i * 7 % 10) + " ";
  for (int i = 0; tails[1].size() < 200; ++i) tails[1] += std::to_string(i * 7 % 10) + (i % 9 == 8 ? " 1234567 " : " ");
  for (const std::string& tail : tails)
  for (const std::string& lead : leads)
    for (size_t start = lead.size() + 1; start <= 150; ++start) {
      // (From where a kernel starts, or from the step after the first token.)
      auto seam = [](size_t at) { return (at >= 54 && at <= 74) || (at >= 118 && at <= 138); };
      const bool near_seam = seam(start) || seam(start - lead.size());
      if (!near_seam) continue;
      for (size_t length = 1; length <= 20; ++length) {
        const std::string digits = std::string("98765432109876543210").substr(0, length);
        const std::string padded = length >= 10 ? std::string(length - 10, '0') + "2147483648" : digits;
        // (A one, zeros, a seven: out of range from 11 digits, in range
        // without its first digit, as a kernel that drops it would read it.)
        const std::string dropped = length > 1 ? "1" + std::string(length - 2, '0') + "7" : "7";
        // (In range at any length: from 16 digits on, too many all the same.)
        const std::string one = std::string(length - 1, '0') + "1";
        const std::string tokens[] = {
            digits, "-" + digits.substr(1), "+" + digits.substr(1), padded, "-" + padded.substr(1),
            "x" + digits.substr(1), digits.substr(1) + "x", digits.substr(1) + "\x01", dropped, "-" + dropped,
            one, "-" + one.substr(1),
        };
        for (const std::string& token : tokens) {
          if (token.empty()) continue;
          const std::string text = lead + std::string(start - lead.size(), ' ') + token + " " + tail;
          const size_t before = lead.empty() ? 0 : 1;  // tokens before the one at the seam
          expect_all_agree(kernels, text, {1, before + 1, before + 2, 64},
                           "token at " + std::to_string(start) + ",");
          if (HasFailure()) return;
        }
      }
    }
}

// Every byte value in place of each byte of a text of tokens of every
// width over two windows: inside a token, at its start or end, or between
// tokens, each class of byte is told apart as the reference tells it.
TEST_P(KernelScan, EveryByte) {
  const std::vector<Kernels> kernels = {GetParam()};
  const std::string text = "7 -12 345 +6789 10234 -987654 1234567 -12345678 123456789 2147483647 -2147483648 "
                           "5 66 -777 8888 -99999 0 31 4 -1 2 3 10 -20 30 ";
  for (size_t at = 0; at < text.size(); ++at)
    for (int byte = 0; byte < 256; ++byte) {
      std::string changed = text;
      changed[at] = static_cast<char>(byte);
      expect_all_agree(kernels, changed, {64}, "byte " + std::to_string(byte) + " at " + std::to_string(at) + ",");
      if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelScan, ::testing::ValuesIn(kernels_for_tests()), kernel_test_name);

TEST(Scan, Simple) {
  const std::vector<Kernels> kernels = all_kernels();
  struct Case {
    const char* text;
    const char* parsed;  // 64 at a time
  };
  const Case cases[] = {
      {"", "@0"},
      // p stops past the last token taken only when max were taken; else on
      // the token that stopped it, past white space.
      {"1 -2 +3\n", "1 -2 3 @8; @8"},
      {"1 -2 +3", "1 -2 @5; @5"},  // the last token may go on
      {"2147483647 -2147483648 2147483648 5 ", "2147483647 -2147483648 @23; @23"},
      {"123456789012345 1234567890123456 ", "@0"},
      {"7 - 8 ", "7 @2; @2"},
      {"7 1x 8 ", "7 @2; @2"},
      {"000000000000009 ", "9 @16; @16"},
      {"0000000000000009 ", "@0"},  // sixteen digits: left to the reader's slow path
      // Lanes as wide as the longest token: a negative zero among them, 12
      // and 13 digits, each at the 32-bit limits.
      {"-0 123456789 ", "0 123456789 @13; @13"},
      {"-2147483648 000002147483647 -000002147483648 ", "-2147483648 2147483647 -2147483648 @45; @45"},
      {"1 0000002147483648 ", "1 @2; @2"},
      {"1 000002147483648 ", "1 @2; @2"},
  };
  EXPECT_EQ(transcript(parse_reference, "1 -2 +3\n", 2), "1 -2 @4; 3 @8; @8");
  for (const Kernels& k : kernels) EXPECT_EQ(transcript(k.parse_ints, "1 -2 +3\n", 2), "1 -2 @4; 3 @8; @8") << k.name;
  for (const Case& c : cases) {
    EXPECT_EQ(transcript(parse_reference, c.text, 64), c.parsed) << "reference: " << c.text;
    for (const Kernels& k : kernels) EXPECT_EQ(transcript(k.parse_ints, c.text, 64), c.parsed) << k.name << ": " << c.text;
  }
}

// Every consumer sums up what the portable one does, in batches of any size:
// the same count, smallest item, free values and kept items.
TEST(Scan, Pairs) {
  Kernels all[8];
  const size_t count = available_kernels(all, 8);
  std::mt19937 rng(12);
  for (int round = 0; round < 4000; ++round) {
    // (Long runs in some rounds: a kernel may take many pairs a step once
    // its largest items are kept.)
    const size_t pairs = rng() % (round % 3 ? 300 : 3000);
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
        const size_t batch = std::min<size_t>(pairs - i, rng() % (round % 5 ? 40 : 400));
        all[k].add_pairs(got, tokens.data() + 2 * i, batch);
        i += batch;
      }
      std::vector<Item> kept(got.top, got.top + got.top_size), kept_want(want.top, want.top + want.top_size);
      std::sort(kept.begin(), kept.end());
      std::sort(kept_want.begin(), kept_want.end());
      const std::string what = std::string(all[k].name) + ", round " + std::to_string(round);
      ASSERT_EQ(got.n, want.n) << what;
      ASSERT_EQ(got.last, want.last) << what;
      ASSERT_EQ(got.last_count, want.last_count) << what;
      ASSERT_EQ(got.free_gain, want.free_gain) << what;
      ASSERT_EQ(kept, kept_want) << what;
    }
  }
}

}  // namespace
}  // namespace subsetmax
