#include "split.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "cli.h"
#include "kernels_for_tests.h"

namespace subsetmax {
namespace {

struct Outcome {
  int status;
  std::string out, err;
  RunReport report;
};

std::string slurp(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, got);
  std::fclose(f);
  return text;
}

Outcome solve_from(const Source& src, const Options& o) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome r;
  r.status = solve(o, Streams{src, out, err, "-"}, &r.report);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// A temporary file holding `text`, read from its start.
struct TextFile {
  std::FILE* f = std::tmpfile();
  explicit TextFile(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    std::rewind(f);
  }
  ~TextFile() { std::fclose(f); }
  int fd() const { return fileno(f); }
};

// Every test here runs once per kernel this CPU runs.
class SplitFile : public ::testing::TestWithParam<Kernels> {
 protected:
  Options options(unsigned parts) const {
    Options o;
    o.kernels = &GetParam();
    o.split.min_bytes = 0;
    o.split.parts = parts;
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
    const int shape = static_cast<int>(rng() % 6);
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
    const std::string text = (rng() % 8 == 0 ? "\xef\xbb\xbf" : "") + std::to_string(n) + "\n" + body;
    const unsigned parts = 2 + static_cast<unsigned>(round % 4);
    const std::string what = "round " + std::to_string(round) + ", shape " + std::to_string(shape) + ", " +
                             std::to_string(parts) + " parts";
    TextFile file(text);
    const Outcome got = solve_from(Source{file.fd()}, options(parts));
    expect_same(got, one_reader(text), what);
    EXPECT_GE(got.report.helpers, 1u) << what;
    // Exactly the items, or fewer: every part holds only tokens still wanted.
    if (shape == 0 || shape == 2) {
      EXPECT_EQ(got.report.used, got.report.helpers) << what;
    }
    if (HasFailure()) break;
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
      ASSERT_EQ(ftruncate(file.fd(), 0), 0);
      ASSERT_EQ(pwrite(file.fd(), c.now.data(), c.now.size(), 0), static_cast<ssize_t>(c.now.size()));
    };
    const Outcome got = solve_from(Source{file.fd()}, o);
    Outcome want = one_reader(c.now);
    if (c.now != text) want.err = changed_while_read(want.err);
    expect_same(got, want, c.what);
    EXPECT_EQ(got.report.helpers, 1u) << c.what;
    EXPECT_EQ(got.report.used, c.now == text ? 1u : 0u) << c.what;
  }
}

// Told to stop as soon as they start, helpers do not read on to the end of
// a part that is one long white-space run or one long token. (How little they
// read once stopped, exactly, is Reader.Cancel's to show.)
TEST_P(SplitFile, Stop) {
  const size_t size = size_t{64} << 20;
  const std::string texts[] = {
      "1 2 3 " + std::string(size, ' ') + " 4",
      "1 2 3 " + std::string(size / 10 * 7, ' ') + std::string(size / 10 * 3, '7') + " 4",
  };
  for (const std::string& text : texts) {
    TextFile file(text);
    const auto in = std::make_unique<Input>();
    open_input(*in, Source{file.fd()}, GetParam());
    int32_t v;
    ASSERT_EQ(next_int(*in, v), Token::Int);
    SplitPolicy policy;
    policy.parts = 2;
    Split split(policy);
    ASSERT_TRUE(split.start(*in));
    split.stop();
    EXPECT_LT(split.helper_bytes(), text.size() / 8) << "ends " << text.substr(text.size() - 8);
  }
}

// With one CPU to run on, no helper is started: one reader is faster.
TEST_P(SplitFile, OneCpu) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (size_t c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::string text = "100000\n";
  for (int i = 0; i < 100000; ++i) text += "0 2\n";
  TextFile file(text);
  const Outcome got = solve_from(Source{file.fd()}, options(0));
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(got.out, "200000\n");
  EXPECT_EQ(got.report.helpers, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernel, SplitFile, ::testing::ValuesIn(kernels_for_tests()), kernel_test_name);

}  // namespace
}  // namespace subsetmax
