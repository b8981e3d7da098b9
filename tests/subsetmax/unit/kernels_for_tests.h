#pragma once
// The kernels a test runs once each: every set this CPU runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan.h"

namespace subsetmax {

inline std::vector<Kernels> kernels_for_tests() {
  Kernels all[8];
  return std::vector<Kernels>(all, all + available_kernels(all, 8));
}

inline std::string kernel_test_name(const ::testing::TestParamInfo<Kernels>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

}  // namespace subsetmax
