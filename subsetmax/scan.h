#pragma once
// The reader's inner loops, one kernel per instruction set. The portable
// kernels define what every other must compute; scan.cpp picks the best the
// CPU has, once.
//
// Every kernel may read up to kOverread bytes past the end of the data, and
// kUnderread before where it starts (whatever they hold), and relies on a
// byte after the data that is neither white space nor part of a number.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "closed_form.h"

namespace subsetmax {

inline constexpr size_t kOverread = 160;
inline constexpr size_t kUnderread = 16;

// Parses up to `max` tokens at p, skipping white space before each, while
// each is a plain decimal integer (an optional sign and 1 to 15 digits) in
// the signed 32-bit range and followed by white space; a longer token is
// left to the caller. Stores them in `out`, returns how many, and leaves p
// after the last (or on the token it stopped at). O(bytes).
using ParseInts = size_t (*)(const char*& p, int32_t* out, size_t max);

// Line ends in [p, e): LF, CR LF and a lone CR each end one line. A CR LF
// counts at its CR, so p[-1] must be readable and nothing past e is looked
// at for the count. O(e - p).
using CountLineEnds = uint64_t (*)(const char* p, const char* e);

size_t parse_ints_portable(const char*& p, int32_t* out, size_t max);
uint64_t count_line_ends_portable(const char* p, const char* e);

// A set of kernels for one instruction set. Each is defined in its own
// file, beside the CPU features it needs and the compiler's target for them.
struct Kernels {
  ParseInts parse_ints;
  CountLineEnds count_line_ends;
  AddPairs add_pairs;  // the consumer of what parse_ints gives, as closed_form.h's
  const char* name;
  bool (*runs)();      // whether this CPU has what they need
};

// Every set of kernels this CPU can run, best first; the portable one last.
size_t available_kernels(Kernels* out, size_t max);

// The set to use, chosen once: the one the environment variable
// SUBSETMAX_KERNEL names, or the best this CPU runs when it is unset or
// empty. Null when it names a set this CPU does not run.
const Kernels* chosen_kernels();

// SUBSETMAX_KERNEL's value, or null when it is unset or empty.
const char* forced_kernel();

// Whether `name` is a set this program has, whatever the CPU.
bool known_kernel(const char* name);

// The names of the sets this CPU runs, or (all) this program has, best
// first, for a message.
std::string kernel_names(bool all = false);

// Tables shared by the kernels.
struct SpaceTable {
  bool is[256] = {};
  constexpr SpaceTable() {
    for (char c : {' ', '\n', '\t', '\r', '\v', '\f'}) is[static_cast<unsigned char>(c)] = true;
  }
};
inline constexpr SpaceTable kSpace;
inline bool is_space(char c) { return kSpace.is[static_cast<unsigned char>(c)]; }

}  // namespace subsetmax
