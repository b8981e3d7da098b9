#pragma once
// The command line: options, the mode, the result and the messages.

#include <cstdio>
#include <string>

#include "input.h"
#include "split.h"

namespace subsetmax {

struct Options {
  bool exhaustive = false;  // try every combination instead of the closed form
  bool explain = false;     // also list one best combination
  const Kernels* kernels = nullptr;  // the parsing kernels; null: chosen_kernels()
  SplitPolicy split;                 // when and how a large file is read in parts
};

// Where one run reads and writes; `name` is the input's in messages: FILE
// as given, or "-" for standard input.
struct Streams {
  Source in;
  std::FILE* out;
  std::FILE* err;
  std::string name;
  bool typed = false;  // a person types the input at the terminal `err` shows
};

// What a run did beyond its output, for tests.
struct RunReport {
  unsigned helpers = 0;  // parts of a split file read by helper threads
  unsigned used = 0;     // of those, the parts whose items were used
  uint64_t helper_bytes = 0;
};

// Reads the count and the items from s.in and writes the best total (and,
// with explain, its items) to s.out, or one error line to s.err. A file
// read to its last item is left positioned just past it. Returns the exit
// status: 0, or 1 for malformed input or a failed read.
int solve(const Options& o, const Streams& s, RunReport* report = nullptr);

// The whole program: parses the command line, then solves. Returns the exit
// status: 0, 1 for bad input or a failed read or write, 2 for bad usage.
int run(int argc, char** argv);

}  // namespace subsetmax
