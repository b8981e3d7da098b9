#include "os.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "cli.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace subsetmax {

namespace {

// The progress line's width, for the Ctrl-C handler to clear.
volatile std::sig_atomic_t shown = 0;

void clear_line() {
  static const char blanks[] = "\r                                                                                \r";
  const std::sig_atomic_t width = shown;
  if (width == 0) return;
  // Only async-signal-safe calls: this also runs in the signal handler.
  const size_t n = static_cast<size_t>(width) < sizeof blanks - 3 ? static_cast<size_t>(width) : sizeof blanks - 3;
  char line[sizeof blanks];
  std::memcpy(line, blanks, n + 1);
  line[n + 1] = '\r';
#ifdef _WIN32
  _write(2, line, static_cast<unsigned>(n + 2));
#else
  const ssize_t ignored = write(2, line, n + 2);
  (void)ignored;
#endif
  shown = 0;
}

extern "C" void on_interrupt(int sig) {
  clear_line();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

#ifdef _WIN32
std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  return s;
}

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
#endif

}  // namespace

#ifdef _WIN32

int open_read(const char* path) { return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY); }
void close_file(int fd) { _close(fd); }
long read_bytes(int fd, char* dst, size_t cap, int64_t) {
  long got;
  do {
    got = _read(fd, dst, static_cast<unsigned>(cap));
  } while (got < 0 && errno == EINTR);
  return got;
}
int stdin_bytes() {
  _setmode(0, _O_BINARY);
  return 0;
}

void write_text(std::FILE* f, const std::string& text) {
  if (f == stderr && is_console(STD_ERROR_HANDLE)) {
    std::fflush(stderr);
    const std::wstring w = wide(text);
    DWORD written;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  std::fputs(text.c_str(), f);
}

std::string write_error() {
  // The C runtime calls a closed pipe "Invalid argument".
  const DWORD e = GetLastError();
  if (e == ERROR_NO_DATA || e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) return "Broken pipe";
  return std::strerror(errno);
}

bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

int run_wide(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  return run(argc, pointers.data());
}

#else

int open_read(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
void close_file(int fd) { ::close(fd); }
long read_bytes(int fd, char* dst, size_t cap, int64_t offset) {
  ssize_t got;
  do {
    got = offset >= 0 ? ::pread(fd, dst, cap, offset) : ::read(fd, dst, cap);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}
int stdin_bytes() { return 0; }
void write_text(std::FILE* f, const std::string& text) { std::fputs(text.c_str(), f); }
std::string write_error() { return std::strerror(errno); }
bool stderr_is_terminal() { return isatty(2) == 1; }

#endif

void begin_progress() { std::signal(SIGINT, on_interrupt); }

void draw_progress(const std::string& line) {
  clear_line();
  // Set first: Ctrl-C in the middle of the write still clears the line.
  shown = static_cast<std::sig_atomic_t>(line.size());
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void end_progress() {
  clear_line();
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace subsetmax
