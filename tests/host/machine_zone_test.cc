#include "host/machine_zone.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "linesvc.h"

namespace {

// Runs `check` in a child process (the libraries read the zone once per
// process); true when it returned true.
bool InAFreshProcess(const std::function<bool()>& check) {
  const pid_t pid = fork();
  if (pid == 0) _exit(check() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The hour and minute of `when` as the libraries split it.
int LibraryMinuteOfDay(time_t when) {
  CalendarDate date{};
  ClockTime clock{};
  UNIXTODOS(static_cast<int32_t>(when), &date, &clock);
  return clock.Hour * 60 + clock.Minute;
}

TEST(MachineZone, WithoutTzTheBoardsTimesAreTheMachinesLocalTime) {
  EXPECT_TRUE(InAFreshProcess([] {
    unsetenv("TZ");
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);  // without TZ: the machine's zone
    const bool machine_has_daylight_saving = daylight != 0;
    host::UseTheMachinesZoneWhenUnset();
    const int got = LibraryMinuteOfDay(now);
    const int want = local.tm_hour * 60 + local.tm_min;
    // The libraries keep their own daylight-saving dates; the zone's offset
    // is the machine's.
    const int apart = std::abs(got - want) % (24 * 60);
    return apart == 0 || (machine_has_daylight_saving && (apart == 60 || apart == 23 * 60));
  }));
}

TEST(MachineZone, ASetTzIsLeftAlone) {
  EXPECT_TRUE(InAFreshProcess([] {
    setenv("TZ", "EST5", 1);
    host::UseTheMachinesZoneWhenUnset();
    const time_t noon_utc = 1765627200;  // 2025-12-13 12:00 UTC
    return std::strcmp(getenv("TZ"), "EST5") == 0 && LibraryMinuteOfDay(noon_utc) == 7 * 60;
  }));
}

}  // namespace
