// Stands in for the language runtime in the host's tests: a library with the
// runtime's file name, a function a debugger can call, and state it keeps.
// When HARBOR_RUNTIME_MARK names a file, loading it appends a line there:
// the device and inode of the file it was loaded from, then its real path
// (or the name it was loaded by, where that cannot be had), so a test sees
// which copy the host loaded, whatever name the loader was given.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

extern "C" {

int velta_calls = 0;  // how often velta_eval has run

int velta_runtime_present() { return 1; }

// Doubles its argument; the debugger's stand-in for evaluating a line.
int velta_eval(int x) {
  ++velta_calls;
  return 2 * x;
}

}

__attribute__((constructor)) static void mark_loaded() {
  const char* mark = getenv("HARBOR_RUNTIME_MARK");
  Dl_info info;
  struct stat st;
  if (!mark || !dladdr(reinterpret_cast<void*>(&velta_eval), &info) || !info.dli_fname ||
      stat(info.dli_fname, &st) != 0)
    return;
  char real[PATH_MAX];
  const char* path = realpath(info.dli_fname, real) ? real : info.dli_fname;
  if (FILE* f = fopen(mark, "a")) {
    fprintf(f, "%llu:%llu %s\n", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            path);
    fclose(f);
  }
}
