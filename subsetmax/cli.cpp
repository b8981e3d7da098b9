#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <chrono>
#include <cmath>
#include <new>

#include "input.h"
#include "os.h"
#include "search.h"
#include "split.h"

#ifndef SUBSETMAX_VERSION
#define SUBSETMAX_VERSION "0.0.0"
#endif

namespace subsetmax {

namespace {

const char kUsage[] =
    "usage: subsetmax [OPTIONS] [FILE]\n"
    "Reads a count n and then n pairs \"load value\" of 32-bit integers from FILE\n"
    "(standard input when FILE is absent or \"-\") and prints the largest total\n"
    "value over all combinations of the items that pass the capacity test.\n"
    "\n"
    "  --exhaustive  try every combination (at most 50 items); slow, for checking\n"
    "  --explain     after the total, list one best combination, one item a line:\n"
    "                its position in the input, then its load and value\n"
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n";

void fail(std::FILE* err, const std::string& message) { write_text(err, "subsetmax: " + message + "\n"); }

int usage_error(const std::string& message) {
  fail(stderr, message);
  std::fputs(kUsage, stderr);
  return 2;
}

std::string at_line(uint64_t line) { return "line " + std::to_string(line) + ": "; }

// Reports why `t` is not the integer wanted; `what` names it for end of input.
int bad_token(Token t, const Input& in, const std::string& what, const Streams& s) {
  switch (t) {
    case Token::End:
      fail(s.err, at_line(in.token_line) + "expected " + what + ", got end of input");
      break;
    case Token::NotInt:
      fail(s.err, at_line(in.token_line) + "expected an integer, got \"" + in.token_text + "\"");
      break;
    case Token::OutOfRange:
      fail(s.err, at_line(in.token_line) + "integer out of 32-bit range, got \"" + in.token_text + "\"");
      break;
    case Token::Utf16:
      fail(s.err, at_line(in.token_line) + "input looks like UTF-16; save it as UTF-8 or ASCII");
      break;
    case Token::ReadError:
    case Token::Int:
      fail(s.err, "cannot read " + s.source + ": " + std::strerror(in.read_errno));
      break;
  }
  return 1;
}

std::string item_name(const char* field, uint64_t i, uint64_t n) {
  return std::string("the ") + field + " of item " + std::to_string(i + 1) + " of " +
         std::to_string(n);
}

void print(std::FILE* out_file, const Choice& c, bool explain, const std::vector<Item>& items) {
  std::string out = std::to_string(c.total) + "\n";
  if (explain)
    for (uint32_t i : c.chosen)
      out += "item " + std::to_string(i + 1) + ": " + std::to_string(items[i].second) + " " +
             std::to_string(items[i].first) + "\n";
  std::fputs(out.c_str(), out_file);
}

// A result that could not be written is a failure, not a success.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    fail(stderr, "cannot write standard output: " + write_error());
    return 1;
  }
  return status;
}

// "about 3 min", rounded to what a person plans by.
std::string duration(double seconds) {
  struct Unit {
    const char* name;
    double seconds;
  };
  static const Unit units[] = {{"years", 365.25 * 86400}, {"days", 86400}, {"h", 3600}, {"min", 60}};
  for (const Unit& u : units)
    if (seconds >= 2 * u.seconds) {
      const double v = seconds / u.seconds;
      char text[64];
      std::snprintf(text, sizeof text, v < 10 ? "%.1f %s" : "%.0f %s", v, u.name);
      return text;
    }
  return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s";
}

// The exhaustive search as a person at a terminal sees it: how long it will
// take, said up front when that is more than a few seconds, then the share
// done and the time left, redrawn a few times a second.
using Clock = std::chrono::steady_clock;
Clock::time_point search_start, last_drawn;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void show_progress(double done) {
  if (seconds_since(last_drawn) < 0.25) return;
  last_drawn = Clock::now();
  const double left = seconds_since(search_start) * (1 - done) / done;
  char share[16];
  std::snprintf(share, sizeof share, done < 0.1 ? "%.1f%%" : "%.0f%%", done * 100);
  draw_progress(std::string("subsetmax: ") + share + " done, about " + duration(left) + " left");
}

Choice search_watched(const std::vector<Item>& items) {
  constexpr double kQuiet = 3;  // seconds a search may take without a word
  constexpr size_t kProbe = 16;
  if (items.size() <= kProbe + 4 || !stderr_is_terminal()) return exhaustive(items);
  // The cost of one combination, from a search over the first items alone.
  const Clock::time_point t = Clock::now();
  exhaustive(std::vector<Item>(items.begin(), items.begin() + kProbe));
  const double per_item = seconds_since(t) / std::ldexp(static_cast<double>(kProbe), kProbe);
  const double estimate = per_item * static_cast<double>(items.size()) * std::ldexp(1.0, static_cast<int>(items.size()));
  if (estimate < kQuiet) return exhaustive(items);
  write_text(stderr, "subsetmax: --exhaustive tries 2^" + std::to_string(items.size()) +
                         " combinations; this takes about " + duration(estimate) + "\n");
  search_start = last_drawn = Clock::now();
  begin_progress();
  const Choice c = exhaustive(items, show_progress);
  end_progress();
  return c;
}

}  // namespace

int solve(const Options& o, const Streams& s) {
  static Input in;  // large buffer: keep it off the stack
  open_input(in, s.in);

  int32_t count = 0;
  const Token t = next_int(in, count);
  if (t == Token::End) {  // no input at all: no items
    std::fputs("0\n", s.out);
    return 0;
  }
  if (t != Token::Int) return bad_token(t, in, "the count", s);
  if (count < 0) {
    fail(s.err, at_line(in.token_line) + "the count must not be negative, got " + std::to_string(count));
    return 1;
  }
  if (o.exhaustive && count > kExhaustiveMax) {
    fail(s.err, at_line(in.token_line) + "--exhaustive takes at most " + std::to_string(kExhaustiveMax) +
         " items, got " + std::to_string(count));
    return 1;
  }
  const uint64_t n = static_cast<uint64_t>(count);

  // The default mode keeps only the summary, so its memory does not grow
  // with n; the others need the items themselves.
  const bool keep = o.exhaustive || o.explain;
  std::vector<Item> items;
  Pairing pairing;
  if (keep) pairing.items = &items;
  // A large file is read on two cores where it can be.
  struct Helper {
    bool on;
    ~Helper() {
      if (on) split_cancel();
    }
  } helper{!keep && split_start(in)};
  // Tokens come in batches parsed in place; the reader hands over one at a
  // time only where a token needs more input or a closer look.
  constexpr size_t kBatch = 512;
  int32_t batch[kBatch];
  const uint64_t tokens = 2 * n;
  while (pairing.tokens < tokens) {
    const uint64_t left = tokens - pairing.tokens;
    size_t got = next_ints(in, batch, left < kBatch ? static_cast<size_t>(left) : kBatch);
    if (got == 0) {
      const Token tk = next_int(in, batch[0]);
      if (tk == Token::End && helper.on) {  // where the helper's part begins
        helper.on = false;
        split_finish(in, pairing, tokens);
        continue;
      }
      const uint64_t i = pairing.tokens;
      if (tk != Token::Int) return bad_token(tk, in, item_name(i % 2 ? "value" : "load", i / 2, n), s);
      got = 1;
    }
    take(pairing, batch, got);
  }
  const Summary& summary = pairing.summary;
  const Choice c = !keep           ? Choice{best(summary).total, {}}
                   : o.exhaustive ? search_watched(items)
                                  : closed_form(items);
  print(s.out, c, o.explain, items);
  return 0;
}

int run(int argc, char** argv) {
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
        return finish(0);
      } else if (arg == "--version") {
        std::fputs("subsetmax " SUBSETMAX_VERSION "\n", stdout);
        return finish(0);
      } else {
        return usage_error("unknown option \"" + arg + "\"");
      }
    } else if (path) {
      return usage_error("more than one FILE: \"" + std::string(path) + "\" and \"" + arg + "\"");
    } else {
      path = argv[i];
    }
  }

  // Input is read as bytes so both platforms see the same text; output stays
  // in text mode and ends lines as the platform does.
  try {
    if (!path || std::strcmp(path, "-") == 0)
      return finish(solve(o, Streams{Source{stdin_bytes()}, stdout, stderr, "standard input"}));
    const int fd = open_read(path);
    if (fd < 0) {
      fail(stderr, "cannot open \"" + std::string(path) + "\": " + std::strerror(errno));
      return 1;
    }
    const int status = solve(o, Streams{Source{fd}, stdout, stderr, "\"" + std::string(path) + "\""});
    close_file(fd);
    return finish(status);
  } catch (const std::bad_alloc&) {
    // The result is written whole or not at all, so nothing is half-written.
    std::fputs(o.explain ? "subsetmax: out of memory: --explain keeps every item; the total alone needs "
                           "little memory whatever the count\n"
                         : "subsetmax: out of memory\n",
               stderr);
    return 1;
  }
}

}  // namespace subsetmax
