#pragma once
// A table the x86 kernels that convert one token at a time share.

namespace subsetmax {

// For a token of n digits (1 to 15): a shuffle that moves them to the top of
// 16 bytes, zeros below, so every length converts alike.
struct AlignTable {
  alignas(16) unsigned char at[17][16] = {};
  constexpr AlignTable() {
    for (int n = 0; n <= 16; ++n)
      for (int j = 0; j < 16; ++j) at[n][j] = static_cast<unsigned char>(j >= 16 - n ? j - (16 - n) : 0x80);
  }
};
inline constexpr AlignTable kAlign;

}  // namespace subsetmax
