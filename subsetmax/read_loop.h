#pragma once
// The one read loop, shared by the reader of the items and the helpers that
// read the parts of a split file.

#include <cstddef>
#include <cstdint>

#include "input.h"

namespace subsetmax {

// Integers are parsed this many at a time. Each call of a kernel sets
// itself up and reads again the window it stopped in: in batches of 512
// that took 3 to 7% of the AVX-512 kernel's time on the bench's files. A
// batch stays in L1 beside the input.
inline constexpr size_t kBatch = 2048;

// Where integers go, a batch at a time.
using TakeInts = void (*)(void* sink, const int32_t* values, size_t count);

// Integers from `in` to `take` until `want` have been taken. Batches are
// parsed in place; a token that needs more input or a closer look is read
// on its own. Returns Token::Int when all were taken, otherwise what stopped
// the reader (its fields say where); `taken` counts what was taken.
// O(bytes read).
Token read_ints(Input& in, uint64_t want, TakeInts take, void* sink, uint64_t& taken);

}  // namespace subsetmax
