#pragma once
// What differs between the systems the program runs on: file names, the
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

// One read of up to `cap` bytes, of what the file or pipe has now: from its
// position, or from `offset` when that is 0 or more (not on Windows, which
// reads on one core). Returns the count, 0 at the end, -1 on an error.
long read_bytes(int fd, char* dst, size_t cap, int64_t offset);

// Standard input, read as bytes.
int stdin_bytes();

// Writes UTF-8 text to `f`; on a Windows console as characters, so any name
// shows as it is.
void write_text(std::FILE* f, const std::string& text);

// Why the last write or flush on `f` failed.
std::string write_error();

// Whether standard error goes to a terminal a person watches.
bool stderr_is_terminal();

// Until end_progress: a line redrawn on standard error, with `width`
// columns cleared before each draw and when Ctrl-C ends the program.
void begin_progress();
void draw_progress(const std::string& line);
void end_progress();

#ifdef _WIN32
// The program's entry with the arguments as Windows passes them (UTF-16).
int run_wide(int argc, wchar_t** argv);
#endif

}  // namespace subsetmax
