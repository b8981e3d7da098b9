#pragma once
// A whole run of the solver for a test: its status, what it wrote, and what
// its split did.

#include <string>

#include "cli.h"
#include "input.h"
#include "test_files.h"

namespace subsetmax {

struct Outcome {
  int status;
  std::string out, err;
  RunReport report;
};

inline Outcome solve_from(const Source& src, const Options& o) {
  const TempFile out, err;
  Outcome r;
  r.status = solve(o, Streams{src, out.file(), err.file(), "-"}, &r.report);
  r.out = out.text();
  r.err = err.text();
  return r;
}

}  // namespace subsetmax
