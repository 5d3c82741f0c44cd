// The process-wide clock that time rules read and the pauses they take (the
// More prompt's 180 seconds, clear-screen's 5 seconds after a page, time
// allowances, the last-receive time, the modem's response time-out, the DTR
// pulse and the modem's command pauses).
//
// Both read the system unless a test has put its own source in place, so
// rules measured in minutes are tested without waiting for them.
#pragma once

#include <cstdint>

namespace platform {

// Seconds since 1970-01-01 00:00:00 UTC, as a signed 32-bit time value.
int32_t Now();

// Pauses the calling thread for `ms` milliseconds.
void SleepMs(int32_t ms);

// Replaces the source of Now() in this process; nullptr restores the system
// clock. The source is called from any thread that reads the time.
using TimeSource = int32_t (*)();
void SetTimeSource(TimeSource source);

// Replaces what SleepMs does in this process; nullptr restores real pauses.
using Sleeper = void (*)(int32_t ms);
void SetSleeper(Sleeper sleeper);

}  // namespace platform
