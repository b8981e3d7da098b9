#pragma once
// Compiles the code between SUBSETMAX_TARGET_BEGIN("set") and
// SUBSETMAX_TARGET_END for an instruction set (the compiler's target
// string), templates from headers included there too; a function the
// program runs before it knows the CPU has the set stays outside.

#define SUBSETMAX_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define SUBSETMAX_TARGET_BEGIN(set) \
  SUBSETMAX_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#define SUBSETMAX_TARGET_END SUBSETMAX_PRAGMA(clang attribute pop)
#else
#define SUBSETMAX_TARGET_BEGIN(set) SUBSETMAX_PRAGMA(GCC push_options) SUBSETMAX_PRAGMA(GCC target(set))
#define SUBSETMAX_TARGET_END SUBSETMAX_PRAGMA(GCC pop_options)
#endif
