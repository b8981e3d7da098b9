#include "progress.h"

#include <chrono>
#include <cmath>
#include <algorithm>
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
      std::snprintf(text, sizeof text, v < 9.95 ? "%.1f %s" : "%.0f %s", v, u.name);
      return text;
    }
  return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s";
}

// The search as it goes: after a second of it, how long the whole takes,
// said once when that is more than a few seconds; then the share done and
// the time left, redrawn a few times a second. One estimate throughout: the
// first, refined towards the rate so far over the next half minute (every
// combination costs the same, but a machine's speed drifts).
class Watch {
 public:
  explicit Watch(size_t n) : n_(n) {}
  ~Watch() {
    if (shown_) end_progress();
  }

  void show(double done) {
    const double elapsed = seconds_since(start_);
    if (!shown_) {
      if (quiet_ || elapsed < kCalibrate) return;
      first_ = elapsed / done;
      if (first_ - elapsed < kQuiet) {
        quiet_ = true;
        return;
      }
      write_text(stderr, "subsetmax: --exhaustive tries 2^" + std::to_string(n_) +
                             " combinations; this takes about " + duration(first_) + "\n");
      begin_progress();
      shown_ = true;
      calibrated_ = elapsed;
    } else if (seconds_since(last_drawn_) < 0.25) {
      return;
    }
    last_drawn_ = Clock::now();
    const double weight = std::min(1.0, (elapsed - calibrated_) / kRefine);
    const double total = first_ + (elapsed / done - first_) * weight;
    char share[16];
    std::snprintf(share, sizeof share, done < 0.1 ? "%.1f%%" : "%.0f%%", done * 100);
    // (Said at the moment of the first, the time left is the first's.)
    const double left = weight == 0 ? first_ : std::max(0.0, total - elapsed);
    draw_progress(std::string("subsetmax: ") + share + " done, about " + duration(left) + " left");
  }

 private:
  static constexpr double kCalibrate = 1;  // seconds of the search the estimate is taken from
  static constexpr double kQuiet = 3;      // seconds a search may go on without a word
  static constexpr double kRefine = 30;    // seconds over which the first estimate gives way to the rate
  size_t n_;
  double first_ = 0, calibrated_ = 0;      // the first estimate of the whole, and when it was made
  Clock::time_point start_ = Clock::now(), last_drawn_ = start_;
  bool shown_ = false, quiet_ = false;
};

}  // namespace

ReadingProgress::ReadingProgress(bool on)
    : on_(on && stderr_is_terminal()),
      start_(std::chrono::duration<double>(Clock::now().time_since_epoch()).count()) {}

ReadingProgress::~ReadingProgress() {
  if (shown_) end_progress();
}

void ReadingProgress::tick(const std::function<std::string()>& line) {
  if (!on_ || ++calls_ % 64 != 0) return;  // (a clock read per 64 batches)
  const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  if (now - start_ < 1 || now - last_ < 0.25) return;
  if (!shown_) begin_progress();
  shown_ = true;
  last_ = now;
  draw_progress(line());
}

Choice search_watched(const std::vector<Item>& items) {
  // (A search of 20 items or fewer takes well under a second.)
  if (items.size() <= 20 || !stderr_is_terminal()) return exhaustive(items);
  Watch watch(items.size());
  return exhaustive(items, [&watch](double done) { watch.show(done); });
}

}  // namespace subsetmax
