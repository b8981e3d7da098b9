#include "input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>

#include "kernels_for_tests.h"
#include "test_files.h"

namespace subsetmax {
namespace {

// Every test here runs once per kernel this CPU runs.
class Reader : public ::testing::TestWithParam<Kernels> {
 protected:
  // Scans `text` fully, handed over `chunk` bytes per read, taking up to
  // `batch` integers at a time through the batch path (0: never). One line
  // per token: "int V" for an integer, otherwise its kind, text and line.
  std::string scan(const std::string& text, size_t chunk = SIZE_MAX, size_t batch = 0) {
    return scan_source(Source{-1, text.data(), text.size(), chunk}, batch);
  }
  std::string scan_source(const Source& src, size_t batch);
  std::unique_ptr<Input> in_ = std::make_unique<Input>();
};

std::string Reader::scan_source(const Source& src, size_t batch) {
  Input& in = *in_;
  open_input(in, src, GetParam());
  std::string out;
  for (;;) {
    int32_t values[64];
    const size_t got = batch ? next_ints(in, values, std::min<size_t>(batch, 64)) : 0;
    for (size_t i = 0; i < got; ++i) out += "int " + std::to_string(values[i]) + "\n";
    if (got) continue;
    int32_t value = 0;
    const Token t = next_int(in, value);
    if (t == Token::Int) {
      out += "int " + std::to_string(value) + "\n";
      continue;
    }
    if (t == Token::ReadError) {
      out += std::string("error ") + std::strerror(in.read_errno) + " @" + std::to_string(message_line(in)) + "\n";
      break;
    }
    const char* kind = t == Token::End          ? "end"
                       : t == Token::NotInt     ? "bad"
                       : t == Token::OutOfRange ? "range"
                                                : "utf16";
    out += std::string(kind) + " " + in.token_text + " @" + std::to_string(message_line(in)) + "\n";
    if (t == Token::End || t == Token::Utf16) break;
  }
  return out;
}

// What every path must return: a plain reading of the whole text.
std::string reference(const std::string& text) {
  size_t at = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  const size_t n = std::min<size_t>(text.size(), 64) & ~size_t{1};
  bool le = n > 0, be = n > 0;
  for (size_t i = 0; i < n; i += 2) {
    le = le && text[i] != 0 && text[i + 1] == 0;
    be = be && text[i] == 0 && text[i + 1] != 0;
  }
  if (le || be || text.compare(0, 2, "\xff\xfe") == 0 || text.compare(0, 2, "\xfe\xff") == 0)
    return "utf16  @1\n";
  const std::string space = " \t\n\r\v\f";
  uint64_t line = 1;
  std::string out;
  for (;;) {
    for (; at < text.size() && space.find(text[at]) != std::string::npos; ++at)
      line += text[at] == '\r' || (text[at] == '\n' && (at == 0 || text[at - 1] != '\r'));
    if (at == text.size()) {
      const bool closed = !text.empty() && (text.back() == '\n' || text.back() == '\r');
      return out + "end  @" + std::to_string(closed ? line - 1 : line) + "\n";
    }
    size_t stop = at;
    while (stop < text.size() && space.find(text[stop]) == std::string::npos) ++stop;
    const std::string token = text.substr(at, stop - at);
    at = stop;
    const size_t sign = token[0] == '+' || token[0] == '-';
    bool digits = token.size() > sign;
    for (size_t i = sign; i < token.size(); ++i) digits = digits && token[i] >= '0' && token[i] <= '9';
    if (digits) {
      const std::string body = token.substr(sign);
      const std::string significant = body.substr(std::min(body.find_first_not_of('0'), body.size()));
      const long long limit = token[0] == '-' ? 2147483648LL : 2147483647LL;
      if (significant.size() <= 10 && std::stoll("0" + significant) <= limit) {
        const long long v = std::stoll("0" + significant);
        out += "int " + std::to_string(token[0] == '-' ? -v : v) + "\n";
        continue;
      }
    }
    std::string shown;
    for (size_t i = 0; i < token.size() && i < 40; ++i) {
      const auto c = static_cast<unsigned char>(token[i]);
      static const char hex[] = "0123456789abcdef";
      if (c >= 0x20 && c < 0x7f) {
        if (c == '"' || c == '\\') shown += '\\';
        shown += static_cast<char>(c);
      } else {
        shown += std::string("\\x") + hex[c >> 4] + hex[c & 15];
      }
    }
    if (token.size() > 40) shown += "...";
    out += std::string(digits ? "range " : "bad ") + shown + " @" + std::to_string(line) + "\n";
  }
}

TEST_P(Reader, Simple) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case cases[] = {
      {"", "end  @1\n"},
      {"\n", "end  @1\n"},
      {"\n\n", "end  @2\n"},
      {"1 -2\t+3\r\n4", "int 1\nint -2\nint 3\nint 4\nend  @2\n"},
      {"2147483647 -2147483648", "int 2147483647\nint -2147483648\nend  @1\n"},
      {"2147483648 -2147483649", "range 2147483648 @1\nrange -2147483649 @1\nend  @1\n"},
      {"00000000000000000000012", "int 12\nend  @1\n"},
      {"99999999999999999999999", "range 99999999999999999999999 @1\nend  @1\n"},
      {"- + 1- 1a a1 --1", "bad - @1\nbad + @1\nbad 1- @1\nbad 1a @1\nbad a1 @1\nbad --1 @1\nend  @1\n"},
      {"\v\f7\n\n\n", "int 7\nend  @3\n"},
      // Runs of digits around the 8-at-a-time steps.
      {"12345678 123456789 1234567890 1234567812345678",
       "int 12345678\nint 123456789\nint 1234567890\nrange 1234567812345678 @1\nend  @1\n"},
      {"12345678x -1234567.", "bad 12345678x @1\nbad -1234567. @1\nend  @1\n"},
      {"0000000000000000002147483647 -000000000000000000002147483648",
       "int 2147483647\nint -2147483648\nend  @1\n"},
      {"18446744073709551617 -18446744073709551616",
       "range 18446744073709551617 @1\nrange -18446744073709551616 @1\nend  @1\n"},
      // Line ends as editors write them: a lone CR is one, CR LF is one.
      {"1\r2\rx", "int 1\nint 2\nbad x @3\nend  @3\n"},
      {"1\r\n\r\nx\r", "int 1\nbad x @3\nend  @3\n"},
      {"\n\r\r\nx", "bad x @4\nend  @4\n"},
      // A UTF-8 byte-order mark is skipped at the start only.
      {"\xef\xbb\xbf" "3 x", "int 3\nbad x @1\nend  @1\n"},
      {"\xef\xbb\xbf", "end  @1\n"},
      {"1 \xef\xbb\xbf", "int 1\nbad \\xef\\xbb\\xbf @1\nend  @1\n"},
      {"\xef\xbb", "bad \\xef\\xbb @1\nend  @1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.tokens) << "input: " << c.text;
}

TEST_P(Reader, Utf16) {
  const std::string texts[] = {
      std::string("\xff\xfe" "3\0\n\0", 6), std::string("\xfe\xff\0" "3", 4),
      std::string("3\0 \0" "1\0", 6), std::string("\0" "3", 2), std::string("\xff\xfe", 2)};
  for (const std::string& text : texts) {
    EXPECT_EQ(scan(text), "utf16  @1\n") << "input: " << text;
    EXPECT_EQ(scan(text, 1, 8), "utf16  @1\n") << "input: " << text;
  }
  // NUL in only some of the pairs is a bad token, not UTF-16.
  EXPECT_EQ(scan(std::string("3\0 4", 4)), "bad 3\\x00 @1\nint 4\nend  @1\n");
}

// Tokens and line ends straddling the block boundary of the reader.
TEST_P(Reader, Bound) {
  const size_t block = Input::kBlock;
  for (size_t pad = block - 20; pad <= block + 1; ++pad) {
    const std::string text = std::string(pad, '\n') + "123456789012 -7 x";
    const std::string line = std::to_string(pad + 1);
    EXPECT_EQ(scan(text, SIZE_MAX, 64),
              "range 123456789012 @" + line + "\nint -7\nbad x @" + line + "\nend  @" + line + "\n")
        << "pad " << pad;
  }
  // A token longer than a block is read whole and shown shortened.
  const std::string text = "1" + std::string(3 * block, '0') + "x 5";
  EXPECT_EQ(scan(text), "bad 1" + std::string(39, '0') + "... @1\nint 5\nend  @1\n");
}

// Random token streams of every shape, against the plain reading: handed
// over in pipe-sized and tiny pieces, through the batch path and the single
// one, and shifted so tokens cross each block and 8- and 16-byte step.
TEST_P(Reader, Stress) {
  std::mt19937 rng(7);
  const std::string alphabet = "0000111999999+-x\x80";
  const std::string spaces[] = {" ", "\n", "\t", "\r", "\r\n", "\v", "\f", "  \n"};
  const size_t chunks[] = {SIZE_MAX, 1, 3, 4096, 65536};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    if (round % 8 == 0) text = std::string(Input::kBlock - 40 + rng() % 48, ' ');
    if (rng() % 16 == 0) text = "\xef\xbb\xbf" + text;
    const int tokens = static_cast<int>(rng() % 12);
    for (int t = 0; t < tokens; ++t) {
      std::string token;
      const int shape = static_cast<int>(rng() % 4);
      if (shape == 0) {  // a well-formed integer of up to 12 digits
        if (rng() % 2) token += "-+"[rng() % 2];
        const size_t digits = 1 + rng() % 12;
        for (size_t i = 0; i < digits; ++i) token += static_cast<char>('0' + rng() % 10);
      } else if (shape == 1) {  // near the 32-bit limits
        const long long edges[] = {2147483647LL, 2147483648LL, -2147483648LL, -2147483649LL};
        token = std::to_string(edges[rng() % 4] + static_cast<long long>(rng() % 3) - 1);
      } else {  // anything from the alphabet, sometimes long
        const size_t length = 1 + rng() % (rng() % 4 == 0 ? 50 : 17);
        for (size_t i = 0; i < length; ++i) token += alphabet[rng() % alphabet.size()];
      }
      text += token;
      if (t + 1 < tokens || rng() % 2) text += spaces[rng() % 8];
    }
    const std::string want = reference(text);
    for (size_t chunk : chunks) {
      if (chunk < 16 && text.size() > 4096) continue;  // byte by byte: slow, and small ones show it
      for (size_t batch : {size_t{0}, size_t{1}, size_t{64}}) {
        const std::string got = scan(text, chunk, batch);
        ASSERT_EQ(got, want) << "chunk " << chunk << " batch " << batch << " input ("
                             << text.size() << " bytes) ends: " << text.substr(text.size() - std::min<size_t>(text.size(), 300));
      }
    }
  }
}

// A source that fails is an error, never the end of the input.
TEST_P(Reader, Invalid) {
  const TextFile file("1 2 3");
  const int unreadable = open_write_only(file.path());
  ASSERT_GE(unreadable, 0);
  EXPECT_EQ(scan_source(Source{unreadable}, 64), "error " + std::string(std::strerror(EBADF)) + " @1\n");
  close_file(unreadable);
}

// A limit ends the input where it falls, and says so; so does cancelling.
TEST_P(Reader, Limit) {
  const std::string text = "12 34 56";
  Source src{-1, text.data(), text.size()};
  src.limit = 5;
  EXPECT_EQ(scan_source(src, 64), "int 12\nint 34\nend  @1\n");
  EXPECT_TRUE(reached_limit(*in_));
  src.limit = 100;
  EXPECT_EQ(scan_source(src, 64), "int 12\nint 34\nint 56\nend  @1\n");
  EXPECT_FALSE(reached_limit(*in_));
  std::atomic<bool> cancel{true};
  src.cancel = &cancel;
  EXPECT_EQ(scan_source(src, 64), "end  @1\n");
}

// Once cancelled, the reader makes no more reads: within one long token, and
// within one long white-space run, what it took after the cancel is at most
// the one read it was already in. A pipe fed a block at a time tells exactly
// how much was there to read when the cancel came.
TEST_P(Reader, Cancel) {
#ifdef SIGPIPE
  signal(SIGPIPE, SIG_IGN);
#endif
  for (const char fill : {'7', ' '}) {
    struct Writer {
      int ends[2];
      std::atomic<bool> cancel{false};
      char fill;
    } w;
    w.fill = fill;
    ASSERT_TRUE(make_pipe(w.ends));
    constexpr size_t kBefore = 4, kAll = 64;  // blocks written before the cancel, and in all
    Thread writer;
    ASSERT_TRUE(start_thread(writer, [](void* arg) {
      Writer& to = *static_cast<Writer*>(arg);
      const std::string block(Input::kBlock, to.fill);
      for (size_t i = 0; i < kAll; ++i) {
        for (size_t at = 0; at < block.size();) {
          const long put = write_some(to.ends[1], block.data() + at, block.size() - at);
          if (put <= 0) i = kAll, at = block.size();  // the reader has gone
          else at += static_cast<size_t>(put);
        }
        if (i + 1 == kBefore) to.cancel = true;
      }
      close_file(to.ends[1]);
    }, &w));
    Source src{w.ends[0]};
    src.cancel = &w.cancel;
    open_input(*in_, src, GetParam());
    int32_t value;
    const Token t = next_int(*in_, value);
    const uint64_t taken = in_->delivered;
    close_file(w.ends[0]);
    join_thread(writer);
    EXPECT_EQ(t, fill == ' ' ? Token::End : Token::OutOfRange);
    EXPECT_LE(taken, (kBefore + 1) * Input::kBlock) << "filled with '" << fill << "'";
  }
}

#ifdef F_GETPIPE_SZ
// A pipe is widened to hold a block, so that its writer can go on while the
// block before is parsed; one that holds more is left as it is.
TEST_P(Reader, WidensPipe) {
  for (const int before : {4096, 1 << 16, 2 * static_cast<int>(Input::kBlock)}) {
    int ends[2];
    ASSERT_TRUE(make_pipe(ends));
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, before), before);
    open_input(*in_, Source{ends[0]}, GetParam());
    EXPECT_EQ(fcntl(ends[1], F_GETPIPE_SZ), std::max(before, static_cast<int>(Input::kBlock))) << "from " << before;
    close_file(ends[0]);
    close_file(ends[1]);
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Kernel, Reader, ::testing::ValuesIn(kernels_for_tests()), kernel_test_name);

}  // namespace
}  // namespace subsetmax
