#pragma once
// The exhaustive search as a person at a terminal sees it.

#include <functional>
#include <string>
#include <vector>

#include "capacity.h"

namespace subsetmax {

// exhaustive(items), and when standard error is a terminal and the search
// takes more than a few seconds: how long, said a second into it, then the
// share done and the time left, redrawn a few times a second, cut to the
// terminal's width and cleared at the end or when Ctrl-C ends it.
Choice search_watched(const std::vector<Item>& items);

// A reading that may take long, as a person at a terminal sees it: after a
// second, a line on standard error that says how it goes, redrawn a few
// times a second and cleared at the end; nothing where standard error is
// no terminal, or the reading is quick.
class ReadingProgress {
 public:
  explicit ReadingProgress(bool on);
  ~ReadingProgress();
  ReadingProgress(const ReadingProgress&) = delete;
  ReadingProgress& operator=(const ReadingProgress&) = delete;
  // Cheap when nothing is to be drawn; `line` is asked for only then.
  void tick(const std::function<std::string()>& line);

 private:
  bool on_;
  bool shown_ = false;
  double start_, last_ = 0;
  unsigned calls_ = 0;
};

}  // namespace subsetmax
