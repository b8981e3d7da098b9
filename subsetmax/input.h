#pragma once
// Reads whitespace-separated decimal integers as they arrive. Each read takes
// what the source has, so a caller can finish as soon as its last token has
// ended, whether the input comes from a file, a pipe or a terminal. Line
// numbers are counted only for messages.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "os.h"
#include "scan.h"

namespace subsetmax {

// Where the bytes come from: a file descriptor, or (for tests) bytes in
// memory handed out at most `chunk` at a time, as a pipe would.
struct Source {
  int fd = -1;
  const char* data = nullptr;
  size_t size = 0;
  size_t chunk = SIZE_MAX;
  int64_t offset = -1;          // >= 0: read the file from here, not from its position
  bool alone = false;           // with an offset: no other thread reads fd (see read_bytes)
  uint64_t limit = UINT64_MAX;  // read at most this many bytes, then stop as at the end
  // A part of the input after its start: no byte-order mark or UTF-16 check
  // there, and `before` is the byte that precedes it (a CR LF may straddle).
  bool part = false;
  char before = 0;
  const std::atomic<bool>* cancel = nullptr;  // once true, reads end as at the end
  // Where set, `limit` only pauses the reader between tokens: a token that
  // runs across it (the file changed since the limit was set) is read whole,
  // past it, with no limit from then on, and *lifted is set.
  std::atomic<bool>* lifted = nullptr;
};

enum class Token { Int, End, NotInt, OutOfRange, ReadError, Utf16 };

struct Input {
  // (Provided, so that a value-initialised Input is not zeroed first:
  // open_input clears the buffer once, and 256 KiB more is not free.)
  Input() {}
  // The buffer is large and `buf` points into it: never copied.
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  Source src;
  const Kernels* kernels = nullptr;
  static constexpr size_t kBlock = 1 << 18;
  // Before the data: the byte that preceded it, so a line end can look back.
  // After it: a sentinel, and room for the parsing kernels to read ahead.
  static constexpr size_t kHead = 64, kSlack = 192;
  alignas(64) char space[kHead + kBlock + kSlack];
  char* const buf = space + kHead;
  // `space` has been cleared: an Input opened again (a helper's, for each
  // piece) keeps what it held, which the kernels may read past the data.
  bool cleared = false;
  size_t pos = 0, end = 0;  // unread bytes: buf[pos, end)
  bool eof = false;         // no more bytes beyond end
  int read_errno = 0;       // set when a read fails
  bool started = false;     // the start of input has been checked
  // Lines, where counted as read: `line` is the line of buf[counted];
  // nothing before it is recounted.
  uint64_t line = 1;
  size_t counted = 0;
  // The file offset of buf[end] (bytes delivered, for memory), or -1 where
  // the position of a file is not known (a pipe).
  int64_t end_offset = -1;
  int64_t after_int = -1;   // the offset just past the last integer read
  // >= 0: lines are counted from this file offset when a message needs
  // them, by reading the file again, as long as it has not changed since
  // it was opened (`stamp`); -1: as the bytes are read.
  int64_t origin = -1;
  FileStamp stamp;
  bool stamped = false;  // a regular file: `stamp` is its stamp
  uint64_t delivered = 0;   // bytes the source has delivered
  // The last token, for messages (see message_line): where it was, or where
  // the input ended, and whether a line end just before that closed the
  // last line; unless it was an integer, its text shortened and escaped.
  uint64_t token_line = 0;  // (where lines are counted as read)
  int64_t token_offset = -1;
  bool token_closes_line = false;
  std::string token_text;
};

// Starts reading `src` with `k`; the caller keeps ownership of any descriptor.
void open_input(Input& in, const Source& src, const Kernels& k);

// The next integer in the signed 32-bit range into `value`, or why there is
// none. Reads only as far as needed to know the token has ended. Amortised
// O(1) per input byte.
Token next_int(Input& in, int32_t& value);

// Up to `max` integers into `out`, as next_int would return them, but only
// while each is a plain in-range integer ending within the bytes already
// read. Returns how many; 0 means next_int must take the next token. Reads
// nothing. O(bytes scanned).
size_t next_ints(Input& in, int32_t* out, size_t max);

// The line of the last token, or where the input ended. O(1) where lines
// are counted as read; otherwise it reads the file again up to there, and
// 0 when the file has changed since it was opened: the line is not known.
uint64_t message_line(const Input& in);

// Whether the last read stopped because the source's limit was used up,
// not because its data ended or failed.
bool reached_limit(const Input& in);

// The last byte the reader has read (the byte before its data when it has
// read none).
char last_byte(const Input& in);

// After the reader stopped at its limit: reads on with no limit from file
// offset `offset`, where `before` is the byte before it. Requires a
// positional source that counts lines from the file.
void read_on(Input& in, int64_t offset, char before);

// Where a reader of file `fd` goes on after a last token that ended at
// `offset`: past the white space that follows on its line and the one line
// end (LF, CR LF or CR) after that, so the next reader starts on the next
// line. O(white space after offset).
int64_t past_line_end(int fd, int64_t offset);

}  // namespace subsetmax
