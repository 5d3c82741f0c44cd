// The clock of the serial exports: the current time for LastRxTime and the
// modem response time-out, and the fixed pauses (DTR pulse, modem command,
// reader stop). Tests put a clock of their own in place so that no test
// sleeps through those pauses.
#pragma once

#include <cstdint>

namespace linesvc {

struct SerialClock {
  int32_t (*now)();                 // seconds since 1970-01-01 00:00:00 UTC
  void (*sleep_ms)(int32_t ms);
};

int32_t SerialNow();
void SerialSleep(int32_t ms);

// Replaces the clock (nullptr: the real one again). The clock must outlive
// its use.
void SetSerialClock(const SerialClock* clock);

}  // namespace linesvc
