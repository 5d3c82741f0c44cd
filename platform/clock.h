// The process-wide wall clock that time rules read (the More prompt's
// 180 seconds, clear-screen's 5 seconds after a page, time allowances).
//
// It reads the system clock unless a test has put its own source in place,
// so rules measured in minutes are tested without waiting for them.
#pragma once

#include <cstdint>

namespace platform {

// Seconds since 1970-01-01 00:00:00 UTC, as a signed 32-bit time value.
int32_t Now();

// Replaces the source of Now() in this process; nullptr restores the system
// clock. The source is called from any thread that reads the time.
using TimeSource = int32_t (*)();
void SetTimeSource(TimeSource source);

}  // namespace platform
