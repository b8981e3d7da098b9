#include "input.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <algorithm>

#include "os.h"
#include "scan.h"

namespace subsetmax {

namespace {

// Longest token text kept for a message.
constexpr size_t kShown = 40;
// Magnitudes saturate here: above every 32-bit value, far from wrapping.
constexpr uint64_t kSaturated = (uint64_t{1} << 32) + 1;
// Something neither white space nor part of a number, kept after the data so
// the scanning loops need no bounds checks.
constexpr char kSentinel = '#';
static_assert(Input::kSlack > kOverread, "the kernels read past the sentinel");
static_assert(Input::kHead >= kUnderread, "the kernels read before where they start");

// The file offset of buf[at], or -1 where it is not known.
int64_t offset_of(const Input& in, size_t at) {
  return in.end_offset < 0 ? -1 : in.end_offset - static_cast<int64_t>(in.end - at);
}

// The line of the file's byte at `offset`, counted from in.origin by
// reading the file again: a message is rare, reading is not.
uint64_t file_line(const Input& in, int64_t offset) {
  static constexpr size_t kChunk = 1 << 16;
  const auto text = std::make_unique<char[]>(1 + kChunk);
  text[0] = 0;  // the byte before the origin opens no CR LF
  uint64_t lines = 1;
  for (int64_t at = in.origin; at < offset;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(offset - at, kChunk));
    const long got = read_bytes(in.src.fd, text.get() + 1, want, at);
    if (got <= 0) break;
    lines += in.kernels->count_line_ends(text.get() + 1, text.get() + 1 + got);
    text[0] = text[static_cast<size_t>(got)];
    at += got;
  }
  return lines;
}

// The line of buf[at], at >= in.counted.
uint64_t line_at(Input& in, size_t at) {
  if (in.origin >= 0) return file_line(in, offset_of(in, at));
  in.line += in.kernels->count_line_ends(in.buf + in.counted, in.buf + at);
  in.counted = at;
  return in.line;
}

// One read of whatever the source has, up to `cap` bytes: -1 on error.
long read_some(Source& src, char* dst, size_t cap) {
  if (cap > src.limit) cap = static_cast<size_t>(src.limit);
  if (cap == 0 || (src.cancel && src.cancel->load(std::memory_order_relaxed))) return 0;
  long got;
  if (src.fd < 0) {
    size_t n = src.size < cap ? src.size : cap;
    if (n > src.chunk) n = src.chunk;
    std::memcpy(dst, src.data, n);
    src.data += n;
    src.size -= n;
    got = static_cast<long>(n);
  } else {
    got = read_bytes(src.fd, dst, cap, src.offset, src.alone);
  }
  if (got > 0) {
    src.limit -= static_cast<uint64_t>(got);
    if (src.offset >= 0) src.offset += got;
  }
  return got;
}

// Keeps the unread bytes, moved to the front, and reads once more: as much
// as the source has now, not waiting to fill the block. False when nothing
// more could be read.
bool refill(Input& in) {
  if (in.eof) return false;
  if (in.origin < 0) line_at(in, in.pos);
  const size_t kept = in.end - in.pos;
  if (in.pos > 0) {
    in.buf[-1] = in.buf[in.pos - 1];
    std::memmove(in.buf, in.buf + in.pos, kept);
    in.pos = 0;
    in.counted = 0;
  }
  const long got = read_some(in.src, in.buf + kept, Input::kBlock - kept);
  if (got > 0) {
    in.delivered += static_cast<uint64_t>(got);
    if (in.end_offset >= 0) in.end_offset += got;
  }
  if (got <= 0) {
    in.eof = true;
    if (got < 0) in.read_errno = errno ? errno : EIO;
  }
  in.end = kept + (got > 0 ? static_cast<size_t>(got) : 0);
  in.buf[in.end] = kSentinel;
  return got > 0;
}

// Reads until at least `want` bytes are unread or the input has ended.
void fill_to(Input& in, size_t want) {
  while (in.end - in.pos < want && refill(in)) {
  }
}

// Text that is not ASCII-compatible: a UTF-16 byte-order mark, or NUL in
// every other byte of what has arrived. (ASCII text holds no NUL at all.)
bool looks_like_utf16(const unsigned char* p, size_t n) {
  if (n >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff))) return true;
  n = (n < 64 ? n : 64) & ~size_t{1};
  if (n == 0) return false;
  bool le = true, be = true;
  for (size_t i = 0; i < n; i += 2) {
    le = le && p[i] != 0 && p[i + 1] == 0;
    be = be && p[i] == 0 && p[i + 1] != 0;
  }
  return le || be;
}

void show(std::string& text, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  if (c >= 0x20 && c < 0x7f) {
    if (c == '"' || c == '\\') text += '\\';  // as C writes them in a string
    text += static_cast<char>(c);
  } else {
    text += "\\x";
    text += hex[c >> 4];
    text += hex[c & 15];
  }
}

// Classifies a whole token from its sign, digits and magnitude.
Token classify(bool negative, bool digits, bool bad, uint64_t magnitude, int32_t& value) {
  if (bad || !digits) return Token::NotInt;
  if (magnitude > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) return Token::OutOfRange;
  value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                        : static_cast<int64_t>(magnitude));
  return Token::Int;
}

// More of a token that has reached the end of what was read: at a limit
// that only pauses the reader, the token may go on past it, so the limit
// goes.
bool refill_within_token(Input& in) {
  if (refill(in)) return true;
  if (!in.src.lifted || !reached_limit(in)) return false;
  in.src.limit = UINT64_MAX;
  in.eof = false;
  in.src.lifted->store(true, std::memory_order_relaxed);
  return refill(in);
}

// A token of any length, possibly spanning several reads, one byte at a time.
Token scan_slow(Input& in, int32_t& value) {
  bool negative = false, digits = false, bad = false;
  uint64_t magnitude = 0;
  size_t length = 0;
  for (;;) {
    if (in.pos == in.end && !refill_within_token(in)) break;
    const auto c = static_cast<unsigned char>(in.buf[in.pos]);
    if (is_space(static_cast<char>(c))) break;
    ++in.pos;
    if (length < kShown) show(in.token_text, c);
    if (c >= '0' && c <= '9') {
      digits = true;
      magnitude = magnitude * 10 + (c - '0');
      if (magnitude > kSaturated) magnitude = kSaturated;
    } else if (length == 0 && (c == '-' || c == '+')) {
      negative = c == '-';
    } else {
      bad = true;
    }
    ++length;
  }
  if (length > kShown) in.token_text += "...";
  return classify(negative, digits, bad, magnitude, value);
}

// The checks made once, at the start of input: a UTF-8 byte-order mark is
// skipped; UTF-16 is refused.
Token start(Input& in) {
  in.started = true;
  fill_to(in, 2);
  const auto* p = reinterpret_cast<const unsigned char*>(in.buf + in.pos);
  if (p[0] == 0xef && p[1] == 0xbb) {
    fill_to(in, 3);
    p = reinterpret_cast<const unsigned char*>(in.buf + in.pos);
    if (in.end - in.pos >= 3 && p[2] == 0xbf) {
      in.pos += 3;
      in.counted = in.pos;
    }
  } else if (looks_like_utf16(p, in.end - in.pos)) {
    in.token_line = 1;
    in.token_offset = in.origin;
    return Token::Utf16;
  }
  return Token::Int;
}

}  // namespace

void open_input(Input& in, const Source& src, const Kernels& k) {
  in.src = src;
  in.kernels = &k;
  in.pos = in.end = in.counted = 0;
  if (!in.cleared) std::memset(in.space, 0, sizeof in.space);
  in.cleared = true;
  in.buf[-1] = src.before;
  in.buf[0] = kSentinel;
  in.eof = false;
  in.read_errno = 0;
  in.started = src.part;
  in.line = 1;
  in.delivered = 0;
  in.end_offset = src.fd < 0 ? 0 : src.offset >= 0 ? src.offset : file_position(src.fd);
  if (src.fd >= 0 && in.end_offset < 0) widen_pipe(src.fd, Input::kBlock);  // room for a block as it is parsed
  in.after_int = -1;
  // A file that can be read again is counted only when a message needs it.
  in.origin = src.fd >= 0 && in.end_offset >= 0 ? in.end_offset : -1;
  in.stamped = in.origin >= 0 && !src.part && regular_file_stamp(src.fd, in.stamp);
  in.token_line = 0;
  in.token_text.clear();
}

Token next_int(Input& in, int32_t& value) {
  in.token_text.clear();
  if (!in.started) {
    const Token t = start(in);
    if (t != Token::Int) return t;
  }
  for (;;) {
    const char* p = in.buf + in.pos;
    while (is_space(*p)) ++p;
    in.pos = static_cast<size_t>(p - in.buf);
    if (in.pos < in.end) break;
    if (!refill(in)) {
      // A final line end closes the last line rather than opening a new one.
      const char last = in.buf[static_cast<ptrdiff_t>(in.end) - 1];
      in.token_closes_line = last == '\n' || last == '\r';
      in.token_offset = offset_of(in, in.end);
      if (in.origin < 0) in.token_line = line_at(in, in.end) - in.token_closes_line;
      return in.read_errno ? Token::ReadError : Token::End;
    }
  }
  in.token_closes_line = false;
  in.token_offset = offset_of(in, in.pos);
  if (in.origin < 0) in.token_line = line_at(in, in.pos);

  // Most tokens end within what has been read and are parsed there; one
  // that may go on past it, or is not a plain integer, is read byte by byte.
  int32_t v;
  Token t;
  if (next_ints(in, &v, 1) == 1) {
    value = v;
    t = Token::Int;
  } else {
    t = scan_slow(in, value);
  }
  if (in.read_errno && in.pos == in.end) t = Token::ReadError;  // may be cut short
  if (t == Token::Int) in.after_int = offset_of(in, in.pos);
  return t;
}

size_t next_ints(Input& in, int32_t* out, size_t max) {
  if (!in.started) return 0;
  const char* p = in.buf + in.pos;
  const size_t k = in.kernels->parse_ints(p, out, max);
  in.pos = static_cast<size_t>(p - in.buf);
  if (k) in.after_int = offset_of(in, in.pos);
  return k;
}

uint64_t message_line(const Input& in) {
  if (in.origin < 0) return in.token_line;
  // Counted in the file as it is now: that must be the file as it was read.
  FileStamp now;
  if (in.stamped && !(regular_file_stamp(in.src.fd, now) && now == in.stamp)) return 0;
  return file_line(in, in.token_offset) - in.token_closes_line;
}

bool reached_limit(const Input& in) { return in.eof && in.read_errno == 0 && in.src.limit == 0; }

char last_byte(const Input& in) { return in.buf[static_cast<ptrdiff_t>(in.end) - 1]; }

void read_on(Input& in, int64_t offset, char before) {
  assert(in.pos == in.end && in.src.offset >= 0 && in.origin >= 0);
  in.pos = in.end = in.counted = 0;
  in.buf[-1] = before;
  in.buf[0] = kSentinel;
  in.src.offset = in.end_offset = offset;
  in.src.limit = UINT64_MAX;
  in.eof = false;
}

int64_t past_line_end(int fd, int64_t offset) {
  char text[256];
  for (;;) {
    const long got = read_bytes(fd, text, sizeof text, offset);
    for (long i = 0; i < got; ++i) {
      const char c = text[i];
      if (c == '\n') return offset + i + 1;
      if (c == '\r') {
        // A CR LF may straddle two reads.
        char next = 0;
        if (i + 1 < got) next = text[i + 1];
        else if (read_bytes(fd, &next, 1, offset + got) != 1) next = 0;
        return offset + i + 1 + (next == '\n');
      }
      if (!is_space(c)) return offset + i;
    }
    if (got <= 0) return offset;
    offset += got;
  }
}

}  // namespace subsetmax
