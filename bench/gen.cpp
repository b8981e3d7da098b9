// Writes a random subsetmax input: the count, then "load value" lines.
// Usage: subsetmax_gen N SEED [wide|narrow|short|mix]
//   wide (the default): the full signed 32-bit range
//   narrow: values and loads in 0..9, so some combinations pass
//   short: values and loads in 0..999
//   mix: each number of the full range with probability 0.3, else in 0..999
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: subsetmax_gen N SEED [wide|narrow|short|mix]\n", stderr);
    return 2;
  }
  const unsigned long long n = std::strtoull(argv[1], nullptr, 10);
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  const std::string shape = argc > 3 ? argv[3] : "wide";
  long long low = INT32_MIN, high = INT32_MAX;
  if (shape == "narrow") low = 0, high = 9;
  if (shape == "short" || shape == "mix") low = 0, high = 999;
  std::uniform_int_distribution<long long> draw(low, high), wide(INT32_MIN, INT32_MAX);
  std::bernoulli_distribution full(0.3);
  const bool mix = shape == "mix";  // (the other shapes draw as they always have)
  auto number = [&] { return mix && full(rng) ? wide(rng) : draw(rng); };
  std::string out = std::to_string(n) + "\n";
  for (unsigned long long i = 0; i < n; ++i) {
    const long long load = number();
    const long long value = number();
    out += std::to_string(load) + ' ' + std::to_string(value) + '\n';
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
