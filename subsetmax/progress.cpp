#include "progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "exhaustive.h"
#include "os.h"

namespace subsetmax {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// "3.0 min", rounded to what a person plans by.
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

// The progress line's clocks.
struct Watch {
  Clock::time_point start = Clock::now(), last_drawn = start;

  void show(double done) {
    if (seconds_since(last_drawn) < 0.25) return;
    last_drawn = Clock::now();
    const double left = seconds_since(start) * (1 - done) / done;
    char share[16];
    std::snprintf(share, sizeof share, done < 0.1 ? "%.1f%%" : "%.0f%%", done * 100);
    draw_progress(std::string("subsetmax: ") + share + " done, about " + duration(left) + " left");
  }
};

}  // namespace

Choice search_watched(const std::vector<Item>& items) {
  constexpr double kQuiet = 3;  // seconds a search may take without a word
  constexpr size_t kProbe = 16;
  if (items.size() <= kProbe + 4 || !stderr_is_terminal()) return exhaustive(items);
  // The cost of one combination, from a search over the first items alone.
  const Clock::time_point t = Clock::now();
  exhaustive(std::vector<Item>(items.begin(), items.begin() + kProbe));
  const double per_item = seconds_since(t) / std::ldexp(static_cast<double>(kProbe), kProbe);
  const double estimate =
      per_item * static_cast<double>(items.size()) * std::ldexp(1.0, static_cast<int>(items.size()));
  if (estimate < kQuiet) return exhaustive(items);
  write_text(stderr, "subsetmax: --exhaustive tries 2^" + std::to_string(items.size()) +
                         " combinations; this takes about " + duration(estimate) + "\n");
  Watch watch;
  begin_progress();
  const Choice c = exhaustive(items, [&watch](double done) { watch.show(done); });
  end_progress();
  return c;
}

}  // namespace subsetmax
