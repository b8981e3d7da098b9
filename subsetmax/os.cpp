#include "os.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace subsetmax {

namespace {

// What the Ctrl-C handler must reach: whether the progress line shows, and
// what clears it (made before the handler is installed).
volatile std::sig_atomic_t shown = 0;
char clear_text[512];
size_t clear_size = 0;

// Only async-signal-safe calls: this also runs in the signal handler.
void clear_line() {
  if (!shown) return;
#ifdef _WIN32
  _write(2, clear_text, static_cast<unsigned>(clear_size));
#else
  const ssize_t ignored = write(2, clear_text, clear_size);
  (void)ignored;
#endif
  shown = 0;
}

extern "C" void on_interrupt(int sig) {
  clear_line();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A helper's stack: its work needs little beyond a batch of integers
// (8 KiB, read_loop.h), and under a limit on the address space the default
// (8 MiB) would leave none for it.
constexpr size_t kThreadStack = size_t{256} << 10;

// What a new thread runs; it owns this and deletes it. A new thread starts
// on a CPU other than its creator's where the process may use one, then
// takes back `cpus`, all the process may use: placed beside its creator, a
// new thread may take that CPU from it for milliseconds while another one
// idles (seen in virtual machines, where waking an idle CPU is slow).
struct Start {
  void (*body)(void*);
  void* arg;
#ifdef _WIN32
  DWORD_PTR cpus = 0;  // 0: none to take back
#else
  cpu_set_t cpus{};
  bool elsewhere = false;  // started away from the creator's CPU: cpus to take back
#endif
};

#ifdef _WIN32
std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// Windows starts a thread with its stack aligned to 4 bytes, where the
// compiler assumes 16 for SSE's spills: realigned here, on entry.
__attribute__((force_align_arg_pointer)) DWORD WINAPI thread_main(LPVOID p) {
  const Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  if (start.cpus) SetThreadAffinityMask(GetCurrentThread(), start.cpus);
  start.body(start.arg);
  return 0;
}
#else
int terminal_width() {
  winsize w;
  return ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 ? w.ws_col : 80;
}
#endif

}  // namespace

#ifdef _WIN32

std::string narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  return s;
}

int open_read(const char* path) { return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY); }

bool is_directory(const char* path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
void close_file(int fd) { _close(fd); }

long read_bytes(int fd, char* dst, size_t cap, int64_t offset, bool alone) {
  if (offset >= 0 && alone) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD got = 0;
    if (SetFilePointerEx(handle_of(fd), at, nullptr, FILE_BEGIN) &&
        ReadFile(handle_of(fd), dst, static_cast<DWORD>(cap), &got, nullptr))
      return static_cast<long>(got);
    errno = EIO;
    return -1;
  }
  if (offset >= 0) {
    // A read at an offset of its own, as pread: the handle is not
    // overlapped, but the offset given here is used all the same.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (ReadFile(handle_of(fd), dst, static_cast<DWORD>(cap), &got, &at)) return static_cast<long>(got);
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  long got;
  do {
    got = _read(fd, dst, static_cast<unsigned>(cap));
  } while (got < 0 && errno == EINTR);
  return got;
}

int reopen_read(int fd) {
  const HANDLE h = ReOpenFile(handle_of(fd), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int own = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (own < 0) CloseHandle(h);
  return own;
}

int stdin_bytes() {
  _setmode(0, _O_BINARY);
  return 0;
}

int64_t file_position(int fd) {
  if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK) return -1;
  return _lseeki64(fd, 0, SEEK_CUR);
}

bool set_file_position(int fd, int64_t offset) { return _lseeki64(fd, offset, SEEK_SET) == offset; }

void widen_pipe(int, size_t) {}

bool regular_file_stamp(int fd, FileStamp& stamp) {
  // Not GetFileInformationByHandle: it also wants the volume's serial
  // number, which Wine cannot give for a file redirected to standard input,
  // so such a file would never be read on every CPU there.
  const HANDLE h = handle_of(fd);
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  if (GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) || standard.Directory ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return false;
  stamp.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  stamp.changed = basic.LastWriteTime.QuadPart;
  return true;
}

unsigned usable_cpus() {
  DWORD_PTR process, system;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  unsigned n = 0;
  for (; process; process &= process - 1) ++n;
  return n ? n : 1;
}

bool start_thread(Thread& t, void (*body)(void*), void* arg) {
  Start* start = new Start{body, arg};
  DWORD_PTR process, system, others = 0;
  const DWORD here = GetCurrentProcessorNumber();  // (in its group of up to 64)
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && here < 8 * sizeof(DWORD_PTR))
    others = process & ~(DWORD_PTR{1} << here);
  const bool elsewhere = others != 0 && others != process;
  if (elsewhere) start->cpus = process;
  t.handle = CreateThread(nullptr, kThreadStack, thread_main, start,
                          STACK_SIZE_PARAM_IS_A_RESERVATION | (elsewhere ? CREATE_SUSPENDED : 0), nullptr);
  if (!t.handle) {
    delete start;
    return false;
  }
  if (elsewhere) {
    SetThreadAffinityMask(t.handle, others);
    ResumeThread(t.handle);
  }
  return true;
}

void join_thread(Thread& t) {
  if (!t.handle) return;
  WaitForSingleObject(t.handle, INFINITE);
  CloseHandle(t.handle);
  t.handle = nullptr;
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

OutputMark mark_output(std::FILE* f) {
  std::fflush(f);
  FileStamp stamp;
  OutputMark m;
  if (!regular_file_stamp(_fileno(f), stamp)) return m;
  // (A handle opened for appending, as cmd's >> does, is at the end already.)
  m.at = file_position(_fileno(f));
  m.size = static_cast<int64_t>(stamp.size);
  return m;
}

int64_t take_back(std::FILE* f, const OutputMark& mark) {
  const int fd = _fileno(f);
  FileStamp now;
  const int64_t end = file_position(fd);
  if (mark.at < 0 || end < 0 || !regular_file_stamp(fd, now)) return 0;
  if (end > mark.size && static_cast<int64_t>(now.size) == end) _chsize_s(fd, mark.size);
  _lseeki64(fd, mark.at, SEEK_SET);
  return mark.at < mark.size && end > mark.at ? std::min(end, mark.size) - mark.at : 0;
}

bool write_through(std::FILE* f, const std::string& text) {
  if (std::fflush(f) != 0) return false;
  if (_fileno(f) < 0) return std::fputs(text.c_str(), f) >= 0 && std::fflush(f) == 0;  // (in memory)
  // (_write ends lines as CRLF where the file is in text mode, as stdout is.)
  for (size_t at = 0; at < text.size();) {
    const int put = _write(_fileno(f), text.data() + at, static_cast<unsigned>(text.size() - at));
    if (put <= 0) return false;
    at += static_cast<size_t>(put);
  }
  return true;
}

bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }
const char* end_of_input_keys() { return "Ctrl+Z, Enter"; }
const char* documentation_hint() { return "Full documentation: README.txt beside subsetmax.exe\n"; }
bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

#else

int open_read(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

bool is_directory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
void close_file(int fd) { ::close(fd); }

long read_bytes(int fd, char* dst, size_t cap, int64_t offset, bool) {
  ssize_t got;
  do {
    got = offset >= 0 ? ::pread(fd, dst, cap, offset) : ::read(fd, dst, cap);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

int reopen_read(int) { return -1; }

int stdin_bytes() { return 0; }

int64_t file_position(int fd) { return ::lseek(fd, 0, SEEK_CUR); }
bool set_file_position(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET) == offset; }

void widen_pipe(int fd, size_t bytes) {
#if defined(F_SETPIPE_SZ)
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && static_cast<size_t>(size) < bytes) ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

bool regular_file_stamp(int fd, FileStamp& stamp) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp.size = static_cast<uint64_t>(st.st_size);
  // The status change time: every write moves it, and no one can set it back.
  stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

unsigned usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

namespace {
extern "C" void* thread_main(void* p) {
  const Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  if (start.elsewhere) sched_setaffinity(0, sizeof start.cpus, &start.cpus);
  start.body(start.arg);
  return nullptr;
}

// pthread_create with the helpers' stack, on the CPUs `on` where set.
int create_thread(pthread_t& id, Start* start, const cpu_set_t* on) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  int failed = on ? pthread_attr_setaffinity_np(&attr, sizeof *on, on) : 0;
  if (!failed) failed = pthread_create(&id, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  return failed;
}

}  // namespace

bool start_thread(Thread& t, void (*body)(void*), void* arg) {
  Start* start = new Start{body, arg};
  cpu_set_t others;
  const int cpu = sched_getcpu();
  const size_t here = cpu >= 0 ? static_cast<size_t>(cpu) : CPU_SETSIZE;
  if (here < CPU_SETSIZE && sched_getaffinity(0, sizeof start->cpus, &start->cpus) == 0 &&
      CPU_ISSET(here, &start->cpus) && CPU_COUNT(&start->cpus) > 1) {
    others = start->cpus;
    CPU_CLR(here, &others);
    start->elsewhere = true;
  }
  pthread_t id;
  int failed = create_thread(id, start, start->elsewhere ? &others : nullptr);
  if (failed && start->elsewhere) {  // (where CPUs may not be named: as any thread starts)
    start->elsewhere = false;
    failed = create_thread(id, start, nullptr);
  }
  if (failed) {
    delete start;
    return false;
  }
  t.id = static_cast<uintptr_t>(id);
  t.handle = &t;
  return true;
}

void join_thread(Thread& t) {
  if (!t.handle) return;
  pthread_join(static_cast<pthread_t>(t.id), nullptr);
  t.handle = nullptr;
}

void write_text(std::FILE* f, const std::string& text) { std::fputs(text.c_str(), f); }
std::string write_error() { return std::strerror(errno); }
OutputMark mark_output(std::FILE* f) {
  std::fflush(f);
  FileStamp stamp;
  OutputMark m;
  const int fd = fileno(f);
  if (!regular_file_stamp(fd, stamp)) return m;
  m.size = static_cast<int64_t>(stamp.size);
  const int flags = ::fcntl(fd, F_GETFL);
  m.at = flags >= 0 && (flags & O_APPEND) ? m.size : file_position(fd);
  return m;
}

int64_t take_back(std::FILE* f, const OutputMark& mark) {
  const int fd = fileno(f);
  FileStamp now;
  // After a write, the position is just past the bytes it wrote, append or not.
  const int64_t end = file_position(fd);
  if (mark.at < 0 || end < 0 || !regular_file_stamp(fd, now)) return 0;
  if (end > mark.size && static_cast<int64_t>(now.size) == end) {
    if (::ftruncate(fd, mark.size) != 0) return 0;
  }
  ::lseek(fd, mark.at, SEEK_SET);
  return mark.at < mark.size && end > mark.at ? std::min(end, mark.size) - mark.at : 0;
}

bool write_through(std::FILE* f, const std::string& text) {
  if (std::fflush(f) != 0) return false;
  if (fileno(f) < 0) return std::fputs(text.c_str(), f) >= 0 && std::fflush(f) == 0;  // (in memory)
  for (size_t at = 0; at < text.size();) {
    const ssize_t put = ::write(fileno(f), text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += static_cast<size_t>(put);
  }
  return true;
}

bool stdin_is_terminal() { return isatty(0) == 1; }
const char* end_of_input_keys() { return "Ctrl-D"; }
const char* documentation_hint() { return "Full documentation: man subsetmax\n"; }
bool stderr_is_terminal() { return isatty(2) == 1; }

#endif

void begin_progress() {
#ifdef _WIN32
  // Blanks over the whole width: not every console takes escape sequences.
  const size_t width = static_cast<size_t>(terminal_width());
  clear_size = width + 1 < sizeof clear_text - 1 ? width + 1 : sizeof clear_text - 1;
  std::memset(clear_text, ' ', clear_size);
  clear_text[0] = clear_text[clear_size - 1] = '\r';
#else
  static const char erase[] = "\r\033[K";  // to the start, then erase to the end of the line
  std::memcpy(clear_text, erase, sizeof erase - 1);
  clear_size = sizeof erase - 1;
#endif
  std::signal(SIGINT, on_interrupt);
}

void draw_progress(const std::string& line) {
  clear_line();
  // One column short of the width: a full line would wrap, and every
  // redraw would add a line.
  const size_t width = static_cast<size_t>(terminal_width());
  const std::string fitted = line.substr(0, width > 1 ? width - 1 : 0);
  // Set first: Ctrl-C in the middle of the write still clears the line.
  shown = 1;
  std::fputs(fitted.c_str(), stderr);
  std::fflush(stderr);
}

void end_progress() {
  clear_line();
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace subsetmax
