// The platform operations of darwin.h on Linux: the monotonic clock in
// nanoseconds (timebase 1/1), and "@rpath/" names looked up through the
// host's own run-path list, relative to the executable's directory as
// @executable_path is on macOS.
//
// The list is kept in a section of its own, not in DT_RUNPATH: there the
// loader would apply it to every library the host needs (the C library
// among them), while on macOS those have absolute names and the list serves
// "@rpath/" names only.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define HARBOR_DARWIN_LAYER
#include "darwin.h"

#ifndef HARBORSTUB_RUN_PATHS
#error "HARBORSTUB_RUN_PATHS: the run-path list, entries separated by ':'"
#endif

namespace darwin {

namespace {

const char kRpathPrefix[] = "@rpath/";

// Where the image checks find it, and a debugger too.
__attribute__((used, section(".harborstub.rpaths"))) const char kRunPaths[] = HARBORSTUB_RUN_PATHS;

// The directory of the running executable into `dir`: the real path where
// /proc tells it (as macOS resolves @executable_path); otherwise the path
// the program was started by, relative to the starting directory when it is
// relative. False when neither is known or it does not fit.
bool executable_dir(char* dir, size_t size) {
  const ssize_t n = readlink("/proc/self/exe", dir, size);
  if (n > 0 && static_cast<size_t>(n) < size) {
    dir[n] = '\0';
  } else {
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (!started || strlen(started) >= size) return false;
    strcpy(dir, started);
  }
  char* slash = strrchr(dir, '/');
  if (!slash) {
    strcpy(dir, ".");
  } else {
    slash[slash == dir] = '\0';  // "/harborstub" lives in "/"
  }
  return true;
}

// Loads the candidate `path` as macOS's loader takes one: a regular file that
// loads; anything else (absent, junk, a directory, a FIFO) is not, and the
// caller goes on to the next. Opened without blocking: a FIFO would wait for
// a writer for ever. What was checked is what is loaded, through its
// descriptor: the name may since have been swapped for a FIFO, say, whose
// open would hold the loader. The descriptor is named through the process's
// id, so a debugger in another process opens the same file, and stays open
// as long as the library does. Without /proc only the name is left, unless
// it holds '$', which the loader would expand ("$ORIGIN", "$LIB").
void* load_candidate(const char* path, int mode) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void* handle = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char by_fd[64];
    snprintf(by_fd, sizeof by_fd, "/proc/%d/fd/%d", static_cast<int>(getpid()), fd);
    if (access(by_fd, F_OK) == 0) {
      if ((handle = ::dlopen(by_fd, mode))) return handle;
    } else if (!strchr(path, '$')) {
      handle = ::dlopen(path, mode);
    }
  }
  close(fd);
  return handle;
}

// Tries `name` in each directory of the run-path list, in order, with
// @executable_path standing for the executable's directory, and returns the
// first candidate that loads; null when none does.
void* open_from_run_paths(const char* name, int mode) {
  char origin[PATH_MAX];
  if (!executable_dir(origin, sizeof origin)) return nullptr;
  static const char kOrigin[] = "@executable_path";
  for (const char* entry = kRunPaths; *entry;) {
    const char* end = strchr(entry, ':');
    if (!end) end = entry + strlen(entry);
    const char* rest = entry;
    const char* base = "";
    if (static_cast<size_t>(end - entry) >= sizeof kOrigin - 1 &&
        strncmp(entry, kOrigin, sizeof kOrigin - 1) == 0) {
      rest = entry + sizeof kOrigin - 1;
      base = origin;
    }
    char path[PATH_MAX];
    const int n = snprintf(path, sizeof path, "%s%.*s/%s", base, static_cast<int>(end - rest), rest, name);
    // (A path too long to name is skipped: no call could open it.)
    if (n > 0 && static_cast<size_t>(n) < sizeof path) {
      if (void* handle = load_candidate(path, mode)) return handle;
    }
    entry = *end ? end + 1 : end;
  }
  return nullptr;
}

}  // namespace

void* dlopen(const char* path, int mode) {
  if (strncmp(path, kRpathPrefix, sizeof kRpathPrefix - 1) == 0)
    return open_from_run_paths(path + sizeof kRpathPrefix - 1, mode);
  return ::dlopen(path, mode);
}

int mach_timebase_info(mach_timebase_info_t info) {
  info->numer = 1;
  info->denom = 1;
  return 0;
}

uint64_t mach_absolute_time(void) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace darwin
