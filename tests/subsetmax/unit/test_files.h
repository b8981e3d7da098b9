#pragma once
// What the tests do to files beyond what the program does: make a scratch
// file, write into it at an offset, cut it short, mark it changed, make a
// pipe; on Linux and on Windows (the 32-bit program's tests run under Wine).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os.h"

namespace subsetmax {

// A scratch file in the system's temporary directory, removed at the end.
class TempFile {
 public:
  TempFile() {
#ifdef _WIN32
    char dir[MAX_PATH], name[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    GetTempFileNameA(dir, "smx", 0, name);
    path_ = name;
#else
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/subsetmax-test-XXXXXX";
    close(mkstemp(&path_[0]));
#endif
    f_ = std::fopen(path_.c_str(), "w+b");
  }
  ~TempFile() {
    std::fclose(f_);
    std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::FILE* file() const { return f_; }
  const std::string& path() const { return path_; }
  int fd() const {
#ifdef _WIN32
    return _fileno(f_);
#else
    return fileno(f_);
#endif
  }
  // All it holds, from the start.
  std::string text() const {
    std::fflush(f_);
    std::rewind(f_);
    std::string text;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f_)) > 0;) text.append(chunk, got);
    return text;
  }

 private:
  std::string path_;
  std::FILE* f_ = nullptr;
};

// A temporary file holding `text`, read from its start.
struct TextFile : TempFile {
  explicit TextFile(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file());
    std::fflush(file());
    std::rewind(file());
  }
};

#ifdef _WIN32
inline HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
#endif

// Writes `text` at `offset`, the file's position untouched.
inline bool write_at(int fd, const std::string& text, int64_t offset) {
#ifdef _WIN32
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD put = 0;
  return WriteFile(handle_of(fd), text.data(), static_cast<DWORD>(text.size()), &put, &at) && put == text.size();
#else
  return pwrite(fd, text.data(), text.size(), offset) == static_cast<ssize_t>(text.size());
#endif
}

inline bool cut_to(int fd, int64_t size) {
#ifdef _WIN32
  return _chsize_s(fd, size) == 0;
#else
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
#endif
}

// Marks the file changed now, as a write does.
inline bool touch(int fd) {
#ifdef _WIN32
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return SetFileTime(handle_of(fd), nullptr, nullptr, &now) != 0;
#else
  sched_yield();
  return futimens(fd, nullptr) == 0;
#endif
}

// Writes `now` over the file in place; returns once the file's stamp shows
// the change (its clock may tick coarser than the writes).
inline void rewrite(const TempFile& file, const std::string& now) {
  FileStamp before, after;
  ASSERT_TRUE(regular_file_stamp(file.fd(), before));
  ASSERT_TRUE(write_at(file.fd(), now, 0));
  for (;;) {
    ASSERT_TRUE(regular_file_stamp(file.fd(), after));
    if (!(after == before)) return;
    ASSERT_TRUE(touch(file.fd()));
  }
}

// Opens the file at `path` for writing only: reading it fails.
inline int open_write_only(const std::string& path) {
#ifdef _WIN32
  return _open(path.c_str(), _O_WRONLY | _O_BINARY);
#else
  return open(path.c_str(), O_WRONLY | O_CLOEXEC);
#endif
}

// While it lives, the process runs on one of its CPUs alone.
class OnOneCpu {
 public:
  OnOneCpu() {
#ifdef _WIN32
    DWORD_PTR system = 0;
    ok_ = GetProcessAffinityMask(GetCurrentProcess(), &all_, &system) &&
          SetProcessAffinityMask(GetCurrentProcess(), all_ & (~all_ + 1));
#else
    ok_ = sched_getaffinity(0, sizeof all_, &all_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (size_t c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all_)) {
        CPU_SET(c, &one);
        break;
      }
    ok_ = ok_ && sched_setaffinity(0, sizeof one, &one) == 0;
#endif
  }
  ~OnOneCpu() {
#ifdef _WIN32
    if (ok_) SetProcessAffinityMask(GetCurrentProcess(), all_);
#else
    if (ok_) sched_setaffinity(0, sizeof all_, &all_);
#endif
  }
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
#ifdef _WIN32
  DWORD_PTR all_ = 0;
#else
  cpu_set_t all_;
#endif
};

// A pipe: ends[0] to read, ends[1] to write.
inline bool make_pipe(int ends[2]) {
#ifdef _WIN32
  return _pipe(ends, 1 << 16, _O_BINARY) == 0;
#else
  return pipe(ends) == 0;
#endif
}

inline long write_some(int fd, const char* data, size_t size) {
#ifdef _WIN32
  return _write(fd, data, static_cast<unsigned>(size));
#else
  return static_cast<long>(write(fd, data, size));
#endif
}

}  // namespace subsetmax
