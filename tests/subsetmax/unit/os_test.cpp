// The platform layer's threads.
#include <gtest/gtest.h>

#include <vector>

#include "os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace subsetmax {
namespace {

// The CPUs the calling thread may run on.
std::vector<int> own_cpus() {
  std::vector<int> cpus;
#ifdef _WIN32
  // No call reads a thread's mask: setting one returns the mask it had.
  DWORD_PTR process, system;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return cpus;
  const DWORD_PTR was = SetThreadAffinityMask(GetCurrentThread(), process);
  SetThreadAffinityMask(GetCurrentThread(), was);
  for (int i = 0; i < static_cast<int>(8 * sizeof was); ++i)
    if (was >> i & 1) cpus.push_back(i);
#else
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (size_t i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpus.push_back(static_cast<int>(i));
#endif
  return cpus;
}

// Limits the CPUs the process may use (where the system sets them for the
// process) or the calling thread may (where it sets them for each thread).
bool limit_to(const std::vector<int>& cpus) {
#ifdef _WIN32
  DWORD_PTR mask = 0;
  for (int i : cpus) mask |= DWORD_PTR{1} << i;
  return SetProcessAffinityMask(GetCurrentProcess(), mask) != 0;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i : cpus) CPU_SET(static_cast<size_t>(i), &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
#endif
}

// Wherever it started, a new thread may then run on every CPU the process
// may use, and its creator's CPUs are as they were; with one CPU it starts
// all the same.
TEST(Thread, RunsWhereTheProcessMay) {
  const std::vector<int> all = own_cpus();
  ASSERT_FALSE(all.empty());
  std::vector<std::vector<int>> sets = {all, {all.back()}};
  if (all.size() > 2) sets.push_back({all[0], all[1]});
  for (const std::vector<int>& set : sets) {
    ASSERT_TRUE(limit_to(set));
    ASSERT_EQ(own_cpus(), set);
    std::vector<int> seen;
    Thread t;
    ASSERT_TRUE(start_thread(t, [](void* arg) { *static_cast<std::vector<int>*>(arg) = own_cpus(); }, &seen));
    join_thread(t);
    EXPECT_EQ(seen, set) << "on " << set.size() << " CPUs";
    EXPECT_EQ(own_cpus(), set) << "the creator's, on " << set.size() << " CPUs";
  }
  ASSERT_TRUE(limit_to(all));
}

}  // namespace
}  // namespace subsetmax
