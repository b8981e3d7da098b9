#include "cli.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "closed_form.h"
#include "exhaustive.h"
#include "explain.h"
#include "os.h"
#include "progress.h"

#ifndef SUBSETMAX_VERSION
#define SUBSETMAX_VERSION "0.0.0"
#endif

namespace subsetmax {

namespace {

const char kUsage[] =
    "usage: subsetmax [OPTIONS] [FILE]\n"
    "Reads a count n and then n items, each a pair \"load value\" of 32-bit integers,\n"
    "from FILE (standard input when FILE is absent or \"-\"), and prints the largest\n"
    "total value over all combinations of the items that pass the capacity test.\n"
    "\n"
    "The capacity test: with the items ordered by value, then load, both descending,\n"
    "every position but the last must carry a load (0 where its item is left out)\n"
    "at least as large as the sum of the loads after it; the last position's load\n"
    "counts in no sum.\n"
    "\n"
    "  --exhaustive  try every combination (at most 50 items; slow): the reference\n"
    "  --explain     after the total, list one best combination, one item a line:\n"
    "                its position in the input, then its load and value (a file is\n"
    "                read twice for it)\n"
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n"
    "  --            end of the options: a FILE after it may begin with \"-\"\n"
    "\n"
    "The answer comes as soon as the last item's value has ended. A file is left\n"
    "just past the rest of that item's line (the white space after it and one line\n"
    "end), so the next reader of it starts on the next line, as after head.\n"
    "\n"
    "Exit status: 0 when the total was printed, 1 for bad input or a failed read or\n"
    "write, 2 for bad usage.\n";

const char kVersion[] =
    "subsetmax " SUBSETMAX_VERSION "\n"
    "Copyright (C) 2026 The subsetmax and harborstub authors.\n"
    "License: MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Why SUBSETMAX_KERNEL is refused: a name this program does not have, or a
// kernel this processor does not run.
std::string kernel_refused() {
  const std::string value = forced_kernel();
  if (!known_kernel(value.c_str()))
    return "SUBSETMAX_KERNEL=" + value + " names no kernel; the kernels are: " + kernel_names(true);
  return "SUBSETMAX_KERNEL=" + value + ": this processor does not run that kernel; it runs: " + kernel_names();
}

// Which kernel reads, for --version and for tests that force one.
std::string reader_line() {
  const Kernels* k = chosen_kernels();
  if (!k) return "Kernel: none: " + kernel_refused() + "\n";
  return std::string("Kernel: ") + k->name + (forced_kernel() ? " (as SUBSETMAX_KERNEL names)" : "") +
         "; this processor runs: " + kernel_names() + "\n";
}

void fail(std::FILE* err, const std::string& message) { write_text(err, "subsetmax: " + message + "\n"); }

// A name as messages show it, so a message stays one line: quotes,
// backslashes and control bytes as C writes them, as tokens are shown;
// UTF-8 as it is, other bytes from 0x80 as \xNN.
std::string escaped(const std::string& name) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    for (size_t k = 1; k < length; ++k)
      if (i + k >= name.size() || (static_cast<unsigned char>(name[i + k]) & 0xc0) != 0x80) length = 0;
    if (length) {
      out.append(name, i, length);
      i += length - 1;
    } else if (c >= 0x20 && c < 0x7f) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    } else {
      out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
  }
  return out;
}

std::string quoted(const std::string& name) { return "\"" + escaped(name) + "\""; }

// One line, then where to read more: as coreutils do.
int usage_error(const std::string& message) {
  fail(stderr, message);
  write_text(stderr, "Try 'subsetmax --help' for more information.\n");
  return 2;
}

// One line on a fault in the input, naming where it is: "FILE:LINE: what",
// as compilers and coreutils say it; without the line where the file
// changed while it was read, since its lines are not the ones read.
void fault(const Streams& s, const Input& in, const std::string& what) {
  const uint64_t line = message_line(in);
  if (line) {
    fail(s.err, escaped(s.name) + ":" + std::to_string(line) + ": " + what);
  } else {
    fail(s.err, escaped(s.name) + ": " + what + " (the file changed while it was read)");
  }
}

std::string quoted_name(const Streams& s) { return s.name == "-" ? "standard input" : quoted(s.name); }

// Reports why `t` is not the integer wanted; `what` names it for end of input.
int bad_token(Token t, const Input& in, const std::string& what, const Streams& s) {
  switch (t) {
    case Token::End:
      fault(s, in, "expected " + what + ", got end of input");
      break;
    case Token::NotInt:
      fault(s, in, "expected an integer, got \"" + in.token_text + "\"");
      break;
    case Token::OutOfRange:
      fault(s, in, "integer out of 32-bit range, got \"" + in.token_text + "\"");
      break;
    case Token::Utf16:
      fault(s, in, "input looks like UTF-16; save it as UTF-8 or ASCII");
      break;
    case Token::ReadError:
    case Token::Int:
      fail(s.err, "cannot read " + quoted_name(s) + ": " + std::strerror(in.read_errno));
      break;
  }
  return 1;
}

std::string item_name(const char* field, uint64_t i, uint64_t n) {
  return std::string("the ") + field + " of item " + std::to_string(i + 1) + " of " + std::to_string(n);
}

// Writes the result as it is made, in blocks, each written whole at once
// (the first before any helper is waited for). Where the output is a
// regular file, the result is there whole or not at all: what a write that
// fails part-way (a full disk) added past the file's end is taken back;
// what the file held before is never cut. Through a pipe or to a terminal
// what was written stays; the status and message say it failed.
class Printer {
 public:
  explicit Printer(std::FILE* out) : out_(out), mark_(mark_output(out)) {}
  void line(const std::string& text) {
    pending_ += text;
    if (pending_.size() >= kBlock) flush();
  }
  void item(uint64_t index, Item item) {
    line("item " + std::to_string(index + 1) + ": " + std::to_string(item.second) + " " +
         std::to_string(item.first) + "\n");
  }
  // Writes what is left. False, and why in `why`, when any of it failed.
  bool finish(std::string& why) {
    flush();
    if (!failed_) return true;
    why = why_;
    const int64_t overwritten = take_back(out_, mark_);
    if (overwritten > 0)
      why += "; the " + std::to_string(overwritten) + " bytes of the file from offset " + std::to_string(mark_.at) +
             " were written over and cannot be restored";
    return false;
  }
  // Takes back what was written, as after a failure.
  void abandon() { take_back(out_, mark_); }

 private:
  static constexpr size_t kBlock = size_t{64} << 10;
  void flush() {
    if (!failed_ && !pending_.empty() && !write_through(out_, pending_)) {
      failed_ = true;
      why_ = write_error();
    }
    pending_.clear();
  }
  std::FILE* out_;
  OutputMark mark_;
  std::string pending_;
  bool failed_ = false;
  std::string why_;
};

int finish_printing(const Streams& s, Printer& p) {
  std::string why;
  if (p.finish(why)) return 0;
  fail(s.err, "cannot write standard output: " + why);
  return 1;
}

// The total, and with `explain` the items `chosen` names.
int print_or_fail(const Streams& s, const Choice& c, bool explain, const std::vector<Item>& items) {
  Printer p(s.out);
  p.line(std::to_string(c.total) + "\n");
  if (explain)
    for (uint32_t i : c.chosen) p.item(i, items[i]);
  return finish_printing(s, p);
}

// A result that could not be written is a failure, not a success.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fail(stderr, "cannot write standard output: " + write_error());
    return 1;
  }
  return status;
}

// --explain on a file: the total from the summary of its items, then the
// items from a second reading of it, each decided as it comes. The file
// must be as it was: else what was written is taken back where it can be.
int explain_again(const Streams& s, const Input& first, uint64_t n, const Summary& summary,
                  ReadingProgress& progress) {
  const Best b = best(summary);
  Printer p(s.out);
  p.line(std::to_string(b.total) + "\n");
  const auto in = std::make_unique<Input>();
  Source src;
  src.fd = first.src.fd;
  src.offset = first.origin;
  open_input(*in, src, *first.kernels);
  ChoiceFilter filter(summary, b);
  int64_t total = 0;
  int32_t count = 0;
  Token t = next_int(*in, count);
  if (t == Token::Int && static_cast<uint64_t>(count) == n) {
    t = reread_chosen(*in, n, filter, [&](uint64_t index, Item item) {
          total += item.first;
          p.item(index, item);
        }, [&](uint64_t read) {
          progress.tick([&] { return "subsetmax: --explain: naming the items, " + std::to_string(100 * read / n) + "%"; });
        });
  }
  FileStamp now;
  if (t != Token::Int || total != b.total || !regular_file_stamp(first.src.fd, now) || !(now == first.stamp)) {
    p.abandon();
    fail(s.err, escaped(s.name) + ": the file changed while it was read; its items cannot be named");
    return 1;
  }
  return finish_printing(s, p);
}

}  // namespace

int solve(const Options& o, const Streams& s, RunReport* report) {
  const auto in = std::make_unique<Input>();  // large: kept off the stack
  open_input(*in, s.in, o.kernels ? *o.kernels : *chosen_kernels());

  int32_t count = 0;
  const Token t = next_int(*in, count);
  if (t == Token::End) return print_or_fail(s, Choice{}, false, {});  // no input at all: no items
  if (t != Token::Int) return bad_token(t, *in, "the count", s);
  if (count < 0) {
    fault(s, *in, "the count must not be negative, got " + std::to_string(count));
    return 1;
  }
  if (o.exhaustive && count > kExhaustiveMax) {
    fault(s, *in, "--exhaustive takes at most " + std::to_string(kExhaustiveMax) + " items, got " +
                      std::to_string(count));
    return 1;
  }
  const uint64_t n = static_cast<uint64_t>(count);

  // The default mode keeps only the summary, so its memory does not grow
  // with n; so does --explain, which names the items from a second reading
  // of a file, or keeps only those it may name of a stream. --exhaustive
  // needs the items themselves. A file is read on every CPU where it can be.
  const bool again = o.explain && !o.exhaustive && in->stamped;  // a file that can be read again
  std::vector<Item> items;
  Candidates candidates;
  Pairing pairing;
  pairing.add_pairs = in->kernels->add_pairs;
  if (o.exhaustive) pairing.items = &items;
  Split split(o.split);
  ReadingProgress progress(o.explain && !o.exhaustive);
  Token stop;
  uint64_t tokens = 0;  // taken, for a message
  if (o.explain && !o.exhaustive && !again) {
    stop = collect(*in, n, candidates, [&](uint64_t read) {
      progress.tick([&] { return "subsetmax: --explain: " + std::to_string(read) + " of " + std::to_string(n) + " items read"; });
    }, tokens);
  } else {
    if (!o.exhaustive) split.start(*in, 2 * n);
    stop = read_pairs(*in, pairing, 2 * n, &split);
    tokens = pairing.tokens;
  }
  if (report) *report = RunReport{split.helpers(), split.used(), split.helper_bytes()};
  if (stop != Token::Int) return bad_token(stop, *in, item_name(tokens % 2 ? "value" : "load", tokens / 2, n), s);
  // Ended by Ctrl-D in the middle of a line: the answer starts a line of its own.
  const char last = last_byte(*in);
  if (s.typed && last != '\n' && last != '\r') write_text(s.err, "\n");
  int status;
  if (o.exhaustive) {
    status = print_or_fail(s, search_watched(items), o.explain, items);
  } else if (!o.explain) {
    status = print_or_fail(s, Choice{best(pairing.summary).total, {}}, false, items);
  } else if (!again) {
    const Summary summary = candidates.summary();
    const Best b = best(summary);
    Printer p(s.out);
    p.line(std::to_string(b.total) + "\n");
    for (const auto& [index, item] : candidates.chosen(b)) p.item(index, item);
    status = finish_printing(s, p);
  } else {
    status = explain_again(s, *in, n, pairing.summary, progress);
  }
  if (status != 0) return status;
  // What follows the last item's line is left for whoever reads the file
  // next, as after head.
  if (s.in.fd >= 0 && in->after_int >= 0 && file_position(s.in.fd) >= 0)
    set_file_position(s.in.fd, past_line_end(s.in.fd, in->after_int));
  return 0;
}

int run(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file-size limit a write fails with EFBIG, to be reported and
  // taken back, rather than ending the program half-written.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  Options o;
  const char* path = nullptr;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_done = true;
      } else if (arg == "--exhaustive") {
        o.exhaustive = true;
      } else if (arg == "--explain") {
        o.explain = true;
      } else if (arg == "-h" || arg == "--help") {
        std::fputs(kUsage, stdout);
        std::fputs(documentation_hint(), stdout);
        return finish(0);
      } else if (arg == "--version") {
        write_text(stdout, kVersion + reader_line());
        return finish(0);
      } else {
        return usage_error("unknown option " + quoted(arg));
      }
    } else if (path) {
      return usage_error("more than one FILE: " + quoted(path) + " and " + quoted(arg));
    } else {
      path = argv[i];
    }
  }
  o.kernels = chosen_kernels();
  if (!o.kernels) {
    fail(stderr, kernel_refused());
    return 2;
  }

  // Input is read as bytes so both platforms see the same text; output stays
  // in text mode and ends lines as the platform does.
  try {
    if (!path || std::strcmp(path, "-") == 0) {
      // A person at a terminal who typed no FILE may not know what is awaited.
      const bool typed = stdin_is_terminal() && stderr_is_terminal();
      if (typed)
        write_text(stderr, std::string("subsetmax: the count, then each item's load and value; end with ") +
                               end_of_input_keys() + "\n");
      return finish(solve(o, Streams{Source{stdin_bytes()}, stdout, stderr, "-", typed}));
    }
    const int fd = open_read(path);
    if (fd < 0) {
      // A directory is opened on some systems and not on others: the same
      // message on every one, as reading it fails on Linux.
      const int error = errno;
      fail(stderr, is_directory(path) ? "cannot read " + quoted(path) + ": " + std::strerror(EISDIR)
                                      : "cannot open " + quoted(path) + ": " + std::strerror(error));
      return 1;
    }
    const int status = solve(o, Streams{Source{fd}, stdout, stderr, path});
    close_file(fd);
    return finish(status);
  } catch (const std::bad_alloc&) {
    // The result is written whole or not at all, so nothing is half-written.
    std::fputs("subsetmax: out of memory\n", stderr);
    return 1;
  }
}

}  // namespace subsetmax
