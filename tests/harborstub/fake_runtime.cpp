// Stands in for the language runtime in the host's tests: a library with the
// runtime's file name, a function a debugger can call, and state it keeps.
// When HARBOR_RUNTIME_MARK names a file, loading it appends the real path it
// was loaded from there, so a test sees which copy the host loaded.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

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
  if (!mark || !dladdr(reinterpret_cast<void*>(&velta_eval), &info) || !info.dli_fname) return;
  char real[PATH_MAX];
  // (Loaded through /proc/self/fd/N, the descriptor is still open here.)
  const char* path = realpath(info.dli_fname, real) ? real : info.dli_fname;
  if (FILE* f = fopen(mark, "a")) {
    fprintf(f, "%s\n", path);
    fclose(f);
  }
}
