// Standard input redirected from a file, as a shell or cmd.exe gives it:
// stdin_file.py runs this program so, naming the file in
// SUBSETMAX_TEST_STDIN.
#include <gtest/gtest.h>

#include <cstdlib>

#include "os.h"
#include "solve_for_tests.h"

namespace subsetmax {
namespace {

// It is read on every CPU, as the file opened by name is.
TEST(SplitStandardInput, ReadOnEveryCpu) {
  const char* path = std::getenv("SUBSETMAX_TEST_STDIN");
  ASSERT_TRUE(path && *path) << "run by stdin_file.py, standard input redirected from the file it names";
  const int fd = open_read(path);
  ASSERT_GE(fd, 0) << path;
  FileStamp named, redirected;
  ASSERT_TRUE(regular_file_stamp(fd, named));
  ASSERT_TRUE(regular_file_stamp(stdin_bytes(), redirected));
  EXPECT_EQ(redirected.size, named.size);
  Options o;
  o.split.min_bytes = 0;
  o.split.parts = 2;
  o.split.helpers_first = true;
  const Outcome want = solve_from(Source{fd}, o);
  close_file(fd);
  const Outcome got = solve_from(Source{stdin_bytes()}, o);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, want.out);
  EXPECT_GT(want.report.helpers, 0u);
  EXPECT_EQ(got.report.helpers, want.report.helpers);
  EXPECT_EQ(got.report.used, want.report.used);
}

}  // namespace
}  // namespace subsetmax
