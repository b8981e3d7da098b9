// An example language runtime for harborstub: evaluates a line of integer
// arithmetic (+ - * /, parentheses, unary minus; `_` is the last value) and
// keeps that value as its own state. A debugger stopped in the host calls
// velta_repl_eval for each line a person types.
#include <cstdint>
#include <cstdio>

namespace {

int64_t previous = 0;  // `_`: the last value evaluated
char result[128];      // the text velta_repl_eval returns

// The length of the UTF-8 character at p, or 0 where p holds no whole,
// well-formed one of two bytes or more.
int utf8_length(const unsigned char* p) {
  const int length = p[0] >= 0xf0 && p[0] <= 0xf4 ? 4 : p[0] >= 0xe0 ? 3 : p[0] >= 0xc2 && p[0] < 0xe0 ? 2 : 0;
  for (int i = 1; i < length; ++i)
    if ((p[i] & 0xc0) != 0x80) return 0;
  return length;
}

struct Parser {
  const char* text;
  const char* p;
  const char* error = nullptr;
  int error_at = 0;
  char named[48] = {};  // the message naming what was unexpected

  // The first fault only; its column counts characters, as a person does.
  void fail(const char* what) {
    if (error) return;
    error = what;
    error_at = 1;
    for (const char* q = text; q < p; ++q) error_at += (static_cast<unsigned char>(*q) & 0xc0) != 0x80;
  }
  // What stands at p, named: a character as typed, any other byte by value.
  void unexpected() {
    const auto* c = reinterpret_cast<const unsigned char*>(p);
    if (!*c) return fail("unexpected end of line");
    const int length = utf8_length(c);
    if (*c >= 0x20 && *c < 0x7f) {
      std::snprintf(named, sizeof named, "unexpected character '%c'", *c);
    } else if (length) {
      std::snprintf(named, sizeof named, "unexpected character '%.*s'", length, p);
    } else {
      std::snprintf(named, sizeof named, "unexpected byte 0x%02x", *c);
    }
    fail(named);
  }
  void skip() {
    while (*p == ' ' || *p == '\t') ++p;
  }
  int64_t primary() {
    skip();
    if (*p == '(') {
      ++p;
      const int64_t v = sum();
      skip();
      if (*p != ')') return fail("expected ')'"), 0;
      ++p;
      return v;
    }
    if (*p == '_') return ++p, previous;
    if (*p < '0' || *p > '9') return unexpected(), 0;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9')
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, *p++ - '0', &v)) fail("overflow");
    return v;
  }
  int64_t unary() {
    skip();
    if (*p != '-') return primary();
    ++p;
    int64_t v = unary(), negated = 0;
    if (__builtin_sub_overflow(int64_t{0}, v, &negated)) fail("overflow");
    return negated;
  }
  int64_t product() {
    int64_t v = unary();
    for (skip(); !error && (*p == '*' || *p == '/'); skip()) {
      const char op = *p++;
      const int64_t r = unary();
      if (op == '*') {
        if (__builtin_mul_overflow(v, r, &v)) fail("overflow");
      } else if (r == 0) {
        fail("division by zero");
      } else if (v == INT64_MIN && r == -1) {
        fail("overflow");
      } else {
        v /= r;
      }
    }
    return v;
  }
  int64_t sum() {
    int64_t v = product();
    for (skip(); !error && (*p == '+' || *p == '-'); skip()) {
      const char op = *p++;
      const int64_t r = product();
      if (op == '+' ? __builtin_add_overflow(v, r, &v) : __builtin_sub_overflow(v, r, &v)) fail("overflow");
    }
    return v;
  }
};

}  // namespace

extern "C" {

// The last value, for a debugger to read.
int64_t velta_repl_previous() { return previous; }

// The value of `line` as text, or "error: WHAT at column N" (N counts
// characters from 1). A value becomes `_`; an error leaves it as it was.
const char* velta_repl_eval(const char* line) {
  Parser parser{line, line};
  const int64_t v = parser.sum();
  parser.skip();
  if (*parser.p) parser.unexpected();
  if (parser.error) {
    std::snprintf(result, sizeof result, "error: %s at column %d", parser.error, parser.error_at);
  } else {
    previous = v;
    std::snprintf(result, sizeof result, "%lld", static_cast<long long>(v));
  }
  return result;
}

}
