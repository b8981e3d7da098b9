#include "split.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "cli.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace subsetmax {
namespace {

struct Outcome {
  int status;
  std::string out, err;
  bool operator==(const Outcome& o) const { return status == o.status && out == o.out && err == o.err; }
};

std::string slurp(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, got);
  std::fclose(f);
  return text;
}

Outcome solve_from(const Source& src) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome o;
  o.status = solve(Options{}, Streams{src, out, err, "standard input"});
  o.out = slurp(out);
  o.err = slurp(err);
  return o;
}

// The text read from a file, where it may be split, and from memory, where
// it never is.
void expect_same(const std::string& text, const char* what) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
  std::rewind(f);
  const uint64_t before = split_count();
  const Outcome from_file = solve_from(Source{fileno(f)});
  const bool split = split_count() > before;
  std::fclose(f);
  const Outcome from_memory = solve_from(Source{-1, text.data(), text.size()});
  EXPECT_TRUE(split) << what;
  EXPECT_EQ(from_file.status, from_memory.status) << what;
  EXPECT_EQ(from_file.out, from_memory.out) << what;
  EXPECT_EQ(from_file.err, from_memory.err) << what;
}

#ifndef _WIN32

// A file read on two cores gives what one reader gives, wherever the cut
// falls among the pairs, whatever lies after the last item, and whatever is
// wrong with it.
TEST(Split, Stress) {
  const uint64_t old = set_split_min(0);
  std::mt19937 rng(5);
  const char* const spaces[] = {" ", "\n", "\r\n", "\r", "\t"};
  for (int round = 0; round < 60; ++round) {
    // Enough to go past the reader's first block, with a long white-space
    // run somewhere, so the cut falls before, in or after it.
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
      const bool narrow = i / 2 % 2;
      body += std::to_string(narrow ? int64_t(rng() % 10) : int64_t(int32_t(rng()))) + spaces[rng() % 5];
    }
    if (gap_at == 2 * written) body += gap;
    if (shape == 3) body.insert(body.size() * (rng() % 100) / 100, " bad ");  // anywhere
    if (shape == 4) body += "junk after the last item\n";
    if (shape == 5) body += std::to_string(rng() % 10) + " ";  // one token more
    const std::string text = (rng() % 8 == 0 ? "\xef\xbb\xbf" : "") + std::to_string(n) + "\n" + body;
    expect_same(text, ("round " + std::to_string(round) + ", shape " + std::to_string(shape)).c_str());
    if (HasFailure()) break;
  }
  set_split_min(old);
}

#endif

}  // namespace
}  // namespace subsetmax
