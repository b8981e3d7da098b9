#include "cli.h"
#include "os.h"

#ifdef _WIN32
// Arguments as Windows has them, so any file name works.
int wmain(int argc, wchar_t** argv) { return subsetmax::run_wide(argc, argv); }
#else
int main(int argc, char** argv) { return subsetmax::run(argc, argv); }
#endif
