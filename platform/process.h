// Telling processes apart over time: a pid can be reused once its process
// has ended, but a process's start time (clock ticks since boot) is its own.
#pragma once

#include <cstdint>

namespace platform {

// The start time of a running process, in clock ticks since boot; 0 when
// there is no such process or it cannot be read.
uint64_t ProcessStartTicks(int32_t pid);

// True while the process that had `start_ticks` when it was seen is still
// the one running as `pid` (a start time of 0 trusts the pid alone).
bool SameProcessRuns(int32_t pid, uint64_t start_ticks);

}  // namespace platform
