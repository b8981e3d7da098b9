#include <string>
#include <vector>

#include "cli.h"
#include "os.h"

#ifdef _WIN32
// Arguments as Windows has them, so any file name works.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(subsetmax::narrow(argv[i]));
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  return subsetmax::run(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return subsetmax::run(argc, argv); }
#endif
