// When the board wakes a line's waiting reader: the readers look at carrier,
// time limits and inactivity only when they wake. A line is woken when one
// of its prompts' idle limits falls due (counted from the caller's last key)
// and otherwise every so often, for the limits counted from a moment the
// board does not see (the start of a read, the end of the call). An idle
// board with many callers wakes a handful of lines a second, not every line.
#pragma once

#include <array>
#include <cstdint>

#include "records.h"

namespace host {

class WakeSchedule {
 public:
  // Seconds between wakes of a line whose limits are not seen to fall due.
  static constexpr int32_t kEverySeconds = 30;

  // A new call on the line: its first regular wake is a whole period away,
  // spread over the period by line number so that lines do not all wake at once.
  void CallStarted(int line, int32_t now);
  // True when the line is to be woken at `now` (board time); `last_key` is
  // when its caller last typed a key that counts as activity, 0 if never.
  bool Due(int line, int32_t now, int32_t last_key);

 private:
  struct Line {
    int32_t woken = 0;  // board time of the last wake
    int32_t next = 0;   // board time of the next regular wake
  };
  std::array<Line, kMaxLines> lines_{};
};

}  // namespace host
