#include "split.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "cli.h"
#include "kernels_for_tests.h"
#include "solve_for_tests.h"
#include "test_files.h"

namespace subsetmax {
namespace {

// A reader of the file past its first token, the count, as a split finds it.
std::unique_ptr<Input> past_count(const TextFile& file, const Kernels& k) {
  auto in = std::make_unique<Input>();
  open_input(*in, Source{file.fd()}, k);
  int32_t count;
  EXPECT_EQ(next_int(*in, count), Token::Int);
  return in;
}

// A helper reads the file through a descriptor of its own where the system
// needs one (Windows): reads at offsets through it, each setting its own
// position, leave the first descriptor's position alone.
TEST(ReopenRead, PositionOfItsOwn) {
  TextFile file("0123456789abcdef");
  const int own = reopen_read(file.fd());
#ifndef _WIN32
  EXPECT_EQ(own, -1);  // (reads at offsets leave the position alone here)
  return;
#endif
  ASSERT_GE(own, 0);
  char got[4];
  ASSERT_EQ(read_bytes(own, got, sizeof got, 10, true), 4);
  EXPECT_EQ(std::string(got, 4), "abcd");
  ASSERT_EQ(read_bytes(own, got, sizeof got, 2, true), 4);
  EXPECT_EQ(std::string(got, 4), "2345");
  EXPECT_EQ(read_bytes(own, got, sizeof got, 16, true), 0);
  EXPECT_EQ(file_position(file.fd()), 0);
  close_file(own);
}

// Every test here runs once per kernel this CPU runs.
class SplitFile : public ::testing::TestWithParam<Kernels> {
 protected:
  // (The helpers take their pieces first, so which they read, and so which
  // are used, does not depend on timing.)
  Options options(unsigned parts) const {
    Options o;
    o.kernels = &GetParam();
    o.split.min_bytes = 0;
    o.split.parts = parts;
    o.split.helpers_first = true;
    return o;
  }
  // What one reader makes of `text`, in memory, where nothing is split.
  Outcome one_reader(const std::string& text) const {
    return solve_from(Source{-1, text.data(), text.size()}, options(1));
  }
};

void expect_same(const Outcome& got, const Outcome& want, const std::string& what) {
  EXPECT_EQ(got.status, want.status) << what;
  EXPECT_EQ(got.out, want.out) << what;
  EXPECT_EQ(got.err, want.err) << what;
}

// A file read in parts gives what one reader gives, wherever the cuts fall
// among the pairs, whatever lies after the last item, and whatever is wrong
// with it; the parts are used wherever they can be.
TEST_P(SplitFile, Stress) {
  std::mt19937 rng(5);
  const char* const spaces[] = {" ", "\n", "\r\n", "\r", "\t"};
  for (int round = 0; round < 40; ++round) {
    // Enough to go past the reader's first block, with a long white-space
    // run somewhere, so a cut falls before, in or after it.
    const uint32_t n = static_cast<uint32_t>(1 + rng() % 40000);
    uint32_t written = n;
    const int shape = static_cast<int>(rng() % 7);
    if (shape == 1) written = n + 1 + static_cast<uint32_t>(rng() % 5);           // more items than the count
    if (shape == 2) written = n - static_cast<uint32_t>(rng() % (n < 5 ? n : 5));  // fewer
    const uint32_t gap_at = static_cast<uint32_t>(rng() % (2 * written + 1));  // a token index
    const std::string gap(600000 + rng() % 600000, rng() % 2 ? ' ' : '\n');
    std::string body;
    for (uint32_t i = 0; i < 2 * written; ++i) {
      if (i == gap_at) body += gap;
      // Values all positive in half the rounds: each part's smallest item matters.
      const bool narrow = round % 2 || i / 2 % 2;
      body += std::to_string(narrow ? int64_t(rng() % 10) : int64_t(int32_t(rng()))) + spaces[rng() % 5];
    }
    if (gap_at == 2 * written) body += gap;
    if (shape == 3) body.insert(body.size() * (rng() % 100) / 100, " bad ");  // anywhere
    if (shape == 4) body += "junk after the last item\n";
    if (shape == 5) body += std::to_string(rng() % 10) + " ";  // one token more
    if (shape == 6) body.insert(body.size() * (rng() % 100) / 100, " " + std::string(10000, '7') + " ");  // too long
    const std::string text = (rng() % 8 == 0 ? "\xef\xbb\xbf" : "") + std::to_string(n) + "\n" + body;
    const unsigned parts = 2 + static_cast<unsigned>(round % 4);
    // Parts to the file's end, or to where the count is expected to end
    // (which the gap makes a guess: the parts may end short of it, or past).
    const bool to_count = round % 3 == 0;
    const std::string what = "round " + std::to_string(round) + ", shape " + std::to_string(shape) + ", " +
                             std::to_string(parts) + " parts" + (to_count ? ", to the count" : "");
    TextFile file(text);
    Options o = options(parts);
    o.split.to_count = to_count;
    const Outcome got = solve_from(Source{file.fd()}, o);
    expect_same(got, one_reader(text), what);
    // Exactly the items, or fewer: every piece holds only tokens still
    // wanted, and the reader reaches the helpers' (where the reader stops
    // early, a helper may not have taken its piece yet).
    if (shape == 0 || shape == 2) {
      if (!to_count) {
        EXPECT_GE(got.report.helpers, 1u) << what;
      }
      EXPECT_EQ(got.report.used, got.report.helpers) << what;
    }
    if (HasFailure()) break;
  }
}

// The reader and the helpers take pieces as they come, the reader from
// the first on, the helpers from the last back, wherever they meet: the
// answer is the one reader's, however the timing falls.
TEST_P(SplitFile, Meeting) {
  std::mt19937 rng(9);
  for (int round = 0; round < 24; ++round) {
    const uint32_t n = static_cast<uint32_t>(20000 + rng() % 60000);
    const uint32_t written = n - (round % 3 == 1 ? 7 : 0) + (round % 3 == 2 ? 7 : 0);
    std::string body;
    for (uint32_t i = 0; i < 2 * written; ++i) body += std::to_string(int32_t(rng()) >> (rng() % 32)) + (i % 2 ? "\n" : " ");
    if (round % 4 == 3) body.insert(body.size() * (rng() % 100) / 100, " bad ");
    const std::string text = std::to_string(n) + "\n" + body;
    Options o = options(2 + static_cast<unsigned>(round % 3));
    o.split.helpers_first = false;
    o.split.pieces = round % 4 == 0 ? 0 : 2 + static_cast<unsigned>(rng() % 12);  // 0: shares of what is left
    o.split.to_count = round % 2 == 0;
    const std::string what = "round " + std::to_string(round) + ", " + std::to_string(o.split.pieces) + " pieces";
    TextFile file(text);
    expect_same(solve_from(Source{file.fd()}, o), one_reader(text), what);
    if (HasFailure()) break;
  }
}

// Cut into more pieces than the helpers keep the state of: they stop taking
// them at that bound, and the reader reads what is left before it adds
// theirs.
TEST_P(SplitFile, ManyPieces) {
  std::string text = "300000\n";
  for (int i = 0; i < 300000; ++i) text += std::to_string(i % 11 - 5) + " " + std::to_string(i % 997) + "\n";
  TextFile file(text);
  Options o = options(2);
  o.split.pieces = 200;
  const Outcome got = solve_from(Source{file.fd()}, o);
  expect_same(got, one_reader(text), "200 pieces");
  EXPECT_GE(got.report.helpers, 32u);
  EXPECT_LE(got.report.helpers, 64u);
  EXPECT_EQ(got.report.used, got.report.helpers);
}

// A stretch hundreds of times the largest piece (a file of gigabytes, here
// with pieces made small): the pieces grow with it, so the helpers take all
// they are given, as many pieces as they may keep.
TEST_P(SplitFile, LargeStretch) {
  std::string text = "400000\n";
  for (int i = 0; i < 400000; ++i) text += std::to_string(i % 9 - 4) + " " + std::to_string(i % 1000) + "\n";
  for (const unsigned parts : {2u, 8u}) {
    TextFile file(text);
    Options o = options(parts);
    o.split.piece_bytes = 4096;
    const std::string what = std::to_string(parts) + " parts";
    const Outcome got = solve_from(Source{file.fd()}, o);
    expect_same(got, one_reader(text), what);
    // (The reader's first piece: a sixteenth, or the first block it read.)
    EXPECT_GE(got.report.helper_bytes, text.size() / 4 * 3) << what;
    EXPECT_EQ(got.report.used, got.report.helpers) << what;
  }
}

// A token longer than a cut's probe reads where a cut would fall: no piece
// is cut there. With pieces of a quarter, the reader's first cut falls a
// quarter in, the helper's first three quarters in and its second half-way
// (the helper takes its pieces first); a cut that cannot be made ends the
// split there, or the helper's part in it. The answer (the token's error)
// is the one reader's.
TEST_P(SplitFile, LongTokenAtCut) {
  std::string items;
  for (int i = 0; i < 400000; ++i) items += std::to_string(i % 9) + " " + std::to_string(i % 1000) + "\n";
  const unsigned helpers[] = {0, 1, 0};  // pieces the helper reads, with the token 1, 2, 3 quarters in
  for (const int quarters : {1, 2, 3}) {
    std::string text = "400001\n" + items;
    // (Cuts fall by the file's size with the token: a quarter of its
    // 40,000 bytes or more into it.)
    const size_t at = text.size() * static_cast<size_t>(quarters) / 4;
    text.insert(text.find('\n', at) + 1, std::string(40000, '7') + "\n");
    TextFile file(text);
    Options o = options(2);
    o.split.to_count = false;
    o.split.pieces = 4;
    const std::string what = "at " + std::to_string(quarters) + "/4";
    const Outcome got = solve_from(Source{file.fd()}, o);
    expect_same(got, one_reader(text), what);
    EXPECT_EQ(got.report.helpers, helpers[quarters - 1]) << what;
  }
}

// Where no helper takes a piece (told to stop before they start), the
// reader reads every piece itself, in order, and gets the one reader's
// answer, to the count and past it.
TEST_P(SplitFile, ReaderTakesAll) {
  const int n = 100000;
  std::string items;
  for (int i = 0; i < n; ++i) items += std::to_string(i % 13 - 6) + " " + std::to_string(i % 1000) + "\n";
  for (const unsigned pieces : {7u, 0u}) {
    for (const int count : {n, n - 5, n + 1}) {
      const std::string text = std::to_string(count) + "\n" + items;
      TextFile file(text);
      const auto in = past_count(file, GetParam());
      SplitPolicy policy;
      policy.min_bytes = 0;
      policy.parts = 3;
      policy.pieces = pieces;
      Split split(policy);
      split.cancel();
      ASSERT_TRUE(split.start(*in, 2 * uint64_t(count)));
      Pairing p;
      const Token t = read_pairs(*in, p, 2 * uint64_t(count), &split);
      const std::string what = "count " + std::to_string(count) + ", " + std::to_string(pieces) + " pieces";
      EXPECT_EQ(split.helpers(), 0u) << what;
      EXPECT_EQ(split.helper_bytes(), 0u) << what;
      // As one reader, in memory.
      const auto one = std::make_unique<Input>();
      open_input(*one, Source{-1, text.data(), text.size()}, GetParam());
      int32_t first;
      ASSERT_EQ(next_int(*one, first), Token::Int);
      Pairing q;
      EXPECT_EQ(t, read_pairs(*one, q, 2 * uint64_t(count), nullptr)) << what;
      EXPECT_EQ(p.tokens, q.tokens) << what;
      EXPECT_EQ(best(p.summary).total, best(q.summary).total) << what;
      EXPECT_EQ(in->after_int, one->after_int) << what;
    }
  }
}

// A message about a file that changed while it was read, as the one reader
// of its contents in memory gives it: without the line, which is not known.
std::string changed_while_read(const std::string& err) {
  const size_t colon = err.find(':', err.find(": ") + 2);
  const size_t what = err.find(": ", colon);
  if (err.empty() || colon == std::string::npos || what == std::string::npos) return err;
  return err.substr(0, colon) + err.substr(what, err.size() - what - 1) + " (the file changed while it was read)\n";
}

// The file changes after a part has been read and before it is used (at
// its end, beyond where the reader's own part ends): the answer is the one
// a single reader gives on the file as it is now, never a total stitched
// from parts that no longer fit together.
TEST_P(SplitFile, Changed) {
  std::string text = "200000\n";
  for (int i = 0; i < 200000; ++i) text += std::to_string(i % 7) + " " + std::to_string(i % 1000) + "\n";
  std::string rewritten = text;
  for (size_t i = rewritten.size() * 3 / 4; i < rewritten.size(); ++i)
    if (rewritten[i] == '1') rewritten[i] = '9';
  struct Case {
    const char* what;
    std::string now;  // the file's contents after the change
  };
  const Case cases[] = {
      {"truncated", text.substr(0, text.size() - 1000)},
      {"appended to", text + "junk\n"},
      {"rewritten", rewritten},
      {"unchanged", text},
  };
  for (const Case& c : cases) {
    TextFile file(text);
    Options o = options(2);
    o.split.before_merge = [&] {
      if (c.now == text) return;
      ASSERT_TRUE(cut_to(file.fd(), 0));
      ASSERT_TRUE(write_at(file.fd(), c.now, 0));
    };
    const Outcome got = solve_from(Source{file.fd()}, o);
    Outcome want = one_reader(c.now);
    if (c.now != text) want.err = changed_while_read(want.err);
    expect_same(got, want, c.what);
    EXPECT_GE(got.report.helpers, 1u) << c.what;
    EXPECT_EQ(got.report.used, c.now == text ? got.report.helpers : 0u) << c.what;
  }
}

// The file is rewritten in place, the same size, while the reader reads its
// own part, so that tokens now run across the cut: the parts are dropped,
// and the reader reads on as one reader would, a token across its cut read
// whole, never as two.
TEST_P(SplitFile, Rewritten) {
  const int n = 300000;
  std::string items;
  for (int i = 0; i < n; ++i) items += "0 1000000\n";
  const std::string head = std::to_string(n) + "\n";
  const std::string text = head + items + std::string(9, ' ');
  // (Past the block the reader has read before the split begins.)
  const size_t from = text.find('\n', Input::kBlock) + 1;
  for (size_t shift = 1; shift <= 9; ++shift) {
    // Every token from there on moved on by `shift` bytes.
    const std::string now = text.substr(0, from) + std::string(shift, ' ') + text.substr(from, text.size() - from - shift);
    TextFile file(text);
    const auto in = past_count(file, GetParam());
    ASSERT_LE(in->end_offset, static_cast<int64_t>(from));
    Split split(options(2).split);
    ASSERT_TRUE(split.start(*in, 2 * uint64_t(n)));
    rewrite(file, now);
    Pairing p;
    const Token t = read_pairs(*in, p, 2 * uint64_t(n), &split);
    const std::string what = "shifted by " + std::to_string(shift);
    ASSERT_EQ(t, Token::Int) << what;
    EXPECT_EQ(best(p.summary).total, int64_t{n} * 1000000) << what;
    EXPECT_EQ(split.used(), 0u) << what;
  }
}

// A file truncated while one reader reads it: the message names no line,
// for the file's lines are no longer the ones read; unchanged, it does.
TEST_P(SplitFile, TruncatedWhileRead) {
  std::string text = "300000\n";
  for (int i = 0; i < 100000; ++i) text += "1 2\n";
  for (const bool truncated : {false, true}) {
    TextFile file(text);
    const auto in = std::make_unique<Input>();
    open_input(*in, Source{file.fd()}, GetParam());
    Pairing p;
    ASSERT_EQ(read_pairs(*in, p, 2, nullptr), Token::Int);
    if (truncated) {
      ASSERT_TRUE(cut_to(file.fd(), static_cast<int64_t>(text.size() / 2)));
      rewrite(file, "");
    }
    EXPECT_EQ(read_pairs(*in, p, 600000, nullptr), Token::End);
    EXPECT_EQ(message_line(*in), truncated ? 0u : 100001u) << (truncated ? "truncated" : "unchanged");
  }
}

// Told to stop, helpers read no more: stopped before they start, they read
// nothing at all, whether their part is one long white-space run or one
// long token. (How little a reader takes once stopped in the middle of its
// work is Reader.Cancel's to show.)
TEST_P(SplitFile, Stop) {
  const size_t size = size_t{64} << 20;
  const std::string texts[] = {
      "1 2 3 " + std::string(size, ' ') + " 4",
      "1 2 3 " + std::string(size / 10 * 7, ' ') + std::string(size / 10 * 3, '7') + " 4",
  };
  for (const std::string& text : texts) {
    TextFile file(text);
    const auto in = past_count(file, GetParam());
    SplitPolicy policy;
    policy.parts = 2;
    policy.to_count = false;
    Split split(policy);
    split.cancel();
    ASSERT_TRUE(split.start(*in, 6));
    split.stop();
    EXPECT_EQ(split.helper_bytes(), 0u) << "ends " << text.substr(text.size() - 8);
  }
}

// Where the count ends short of the file's end (an item short, or many),
// the helper's part holds more than is wanted: it is used up to its last
// checkpoint within the count, and the reader reads on; and where the parts
// end where the count is expected to, the same.
TEST_P(SplitFile, MoreThanWanted) {
  const int n = 200000;
  std::string items;
  for (int i = 0; i < n; ++i) items += std::to_string(i % 7) + " " + std::to_string(i % 1000) + "\n";
  for (const bool to_count : {false, true})
    for (int count : {n - 1, n - 3, n - 1000, n - 40000, n / 2 + 2}) {
      const std::string text = std::to_string(count) + "\n" + items;
      const std::string what = "count " + std::to_string(count) + (to_count ? ", to the count" : "");
      TextFile file(text);
      Options o = options(2);
      o.split.to_count = to_count;
      o.split.pieces = 2;  // (the helper's piece: the second half)
      const Outcome got = solve_from(Source{file.fd()}, o);
      expect_same(got, one_reader(text), what);
      // (Half the items end before the cut of parts that reach the file's end.)
      EXPECT_EQ(got.report.used, count == n / 2 + 2 && !to_count ? 0u : 1u) << what;
    }
}

// With one CPU to run on, no helper is started: one reader is faster.
TEST_P(SplitFile, OneCpu) {
  std::string text = "100000\n";
  for (int i = 0; i < 100000; ++i) text += "0 2\n";
  TextFile file(text);
  Outcome got;
  {
    const OnOneCpu one;
    ASSERT_TRUE(one.ok());
    got = solve_from(Source{file.fd()}, options(0));
  }
  EXPECT_EQ(got.out, "200000\n");
  EXPECT_EQ(got.report.helpers, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernel, SplitFile, ::testing::ValuesIn(kernels_for_tests()), kernel_test_name);

}  // namespace
}  // namespace subsetmax
