#pragma once
// What differs between the systems the program runs on: files, threads, the
// terminal, and how a failure is named. Text inside the program is UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace subsetmax {

// Opens the file named by the UTF-8 `path` for reading, as bytes. -1 (with
// errno set) when it cannot.
int open_read(const char* path);
void close_file(int fd);

// Whether the UTF-8 `path` names a directory.
bool is_directory(const char* path);

// One read of up to `cap` bytes, of what the file or pipe has now: from its
// position, or from `offset` when that is 0 or more (the position is then
// left alone on Linux, but moved on Windows: who reads at offsets must go on
// doing so). Returns the count, 0 at the end, -1 on an error (errno set).
// `alone`: no other thread reads fd meanwhile, so on Windows a read at an
// offset may set the position and read from there, which under Wine costs
// far less than a read at an offset does.
long read_bytes(int fd, char* dst, size_t cap, int64_t offset, bool alone = false);

// For a thread to read a file through alone (see read_bytes): a descriptor
// of the same file with a position of its own, on Windows; -1 on Linux,
// where reads at offsets need none, or where none can be had. Closed with
// close_file.
int reopen_read(int fd);

// Standard input, read as bytes.
int stdin_bytes();

// The position of a file, or -1 where it has none (a pipe, a terminal).
int64_t file_position(int fd);
bool set_file_position(int fd, int64_t offset);

// Lets a pipe hold at least `bytes` (Linux). Through the usual 64 KiB, its
// writer stops and is woken several times a block, and on two CPUs those
// waits took longer than the parsing. Nothing else about the pipe changes,
// and nothing at all where the system will not (not a pipe, or past the
// system's limit on pipe sizes).
void widen_pipe(int fd, size_t bytes);

// What tells whether a regular file changed: its size and the time of its
// last change, as exactly as the system keeps it.
struct FileStamp {
  uint64_t size = 0;
  int64_t changed = 0;
  bool operator==(const FileStamp& o) const { return size == o.size && changed == o.changed; }
};
// False when fd is no regular file.
bool regular_file_stamp(int fd, FileStamp& stamp);

// The CPUs this process may run on (its affinity), at least 1.
unsigned usable_cpus();

// A thread of the system's own (the Windows toolchain has no std::thread).
struct Thread {
  void* handle = nullptr;
  uintptr_t id = 0;
};
// Runs body(arg) on a new thread, started on a CPU other than the caller's
// where the process may use another, free from then on to run on any it
// may use. False when none could be started.
bool start_thread(Thread& t, void (*body)(void*), void* arg);
void join_thread(Thread& t);

// Writes UTF-8 text to `f`; on a Windows console as characters, so any name
// shows as it is.
void write_text(std::FILE* f, const std::string& text);

// Why the last write or flush on `f` failed.
std::string write_error();

// Writes `text` to f's file as it is, past f's buffer (flushed first), so
// nothing of it is left to be written later; to a stream in memory, through
// it. False (errno set) on a failure.
bool write_through(std::FILE* f, const std::string& text);

// Where a write to `f` would land and how long its file is, taken just
// before the write, when f writes a regular file (`at` -1 otherwise). With
// O_APPEND a write lands at the end, whatever the position.
struct OutputMark {
  int64_t at = -1;
  int64_t size = -1;
};
OutputMark mark_output(std::FILE* f);

// After a write to f failed part-way: takes back the bytes it added past
// the file's end as it was at `mark`, when the file ends with them (no one
// else wrote after them), and puts the position back. Bytes the file held
// before are never cut. Returns how many of those the write had overwritten
// (writing at a position inside the file): they cannot be restored.
int64_t take_back(std::FILE* f, const OutputMark& mark);

// Whether standard input, or standard error, is a terminal a person uses.
bool stdin_is_terminal();
bool stderr_is_terminal();

// Until end_progress: one line redrawn on standard error, cut to the
// terminal's width, and cleared before each draw, at the end and when
// Ctrl-C ends the program.
void begin_progress();
void draw_progress(const std::string& line);
void end_progress();

// The keys that end typed input, and where the full documentation is.
const char* end_of_input_keys();
const char* documentation_hint();

#ifdef _WIN32
// UTF-16 as Windows passes arguments, to UTF-8.
std::string narrow(const wchar_t* w);
#endif

}  // namespace subsetmax
