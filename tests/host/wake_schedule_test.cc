// When the board wakes a line: regularly, and when an idle limit counted from
// the caller's last key falls due.
#include "host/wake_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using host::WakeSchedule;

// The seconds from `from` to `to` (board time) at which the line is woken,
// looked at once a second.
std::vector<int32_t> WakesBetween(WakeSchedule& s, int line, int32_t from, int32_t to, int32_t last_key) {
  std::vector<int32_t> wakes;
  for (int32_t now = from; now <= to; ++now) {
    if (s.Due(line, now, last_key)) wakes.push_back(now);
  }
  return wakes;
}

TEST(WakeSchedule, AQuietLineIsWokenEveryPeriodSpreadByLineNumber) {
  WakeSchedule s;
  s.CallStarted(3, 1000);
  const int32_t first = 1000 + WakeSchedule::kEverySeconds + 3;
  EXPECT_EQ(WakesBetween(s, 3, 1000, first + 2 * WakeSchedule::kEverySeconds, 0),
            (std::vector<int32_t>{first, first + WakeSchedule::kEverySeconds, first + 2 * WakeSchedule::kEverySeconds}));
}

TEST(WakeSchedule, IdleLimitsFromTheLastKeyWakeTheLineTheSecondAfter) {
  WakeSchedule s;
  s.CallStarted(0, 1000);
  // Keys until 1010; the limits 240, 300 and 480 after it fall due at 1251,
  // 1311 and 1491; regular wakes come a period after each wake.
  const std::vector<int32_t> wakes = WakesBetween(s, 0, 1001, 1500, 1010);
  for (int32_t due : {1251, 1311, 1491}) {
    EXPECT_NE(std::find(wakes.begin(), wakes.end(), due), wakes.end()) << due;
  }
  for (size_t i = 1; i < wakes.size(); ++i) EXPECT_LE(wakes[i] - wakes[i - 1], WakeSchedule::kEverySeconds);
  // About one wake a period, not one a second.
  EXPECT_LE(wakes.size(), 500u / WakeSchedule::kEverySeconds + 4);
}

TEST(WakeSchedule, ALimitThatFellDueDuringALongerWaitStillWakesOnce) {
  WakeSchedule s;
  s.CallStarted(0, 280);  // the next regular wake is at 310
  // The board did not look between 280 and 295 (a busy machine): the 240
  // limit from a key at 50 was due at 291.
  EXPECT_TRUE(s.Due(0, 295, 50));
  EXPECT_FALSE(s.Due(0, 296, 50));
  EXPECT_FALSE(s.Due(0, 309, 50));
  EXPECT_TRUE(s.Due(0, 325, 50));  // a period after the last wake
}

}  // namespace
