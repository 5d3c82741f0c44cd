// Stopping and restarting a line's reader thread around a port take-over.
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/reader_thread.h"

namespace {

constexpr int16_t kRestart = 1;
constexpr uint16_t kStopReadTimeout = 1;  // 0.01 s: a waiting read ends at once
constexpr int32_t kParkLimitMs = 2000;
constexpr int32_t kAfterStopMs = 150;

}  // namespace

extern "C" {

// Restart: pending input of both rings is discarded (up to a waiting value
// of 0, which looks like no input), then the reader runs again. Stop: no
// XON/XOFF and a short read time-out, then the reader is parked. Restarting
// leaves time-out and flow control to the caller.
int16_t SERTHREADCTL(int16_t mode, LineBlock* b) {
  if (b->LineNo == 0) return mode;
  if (mode == kRestart) {
    while (SERPEEKBUF(b) != 0) SERREADC(b);
    platform::ReaderResume(b->ReaderTid);
  } else {
    SERSETXON(0, kStopReadTimeout, b);
    platform::ReaderSuspend(b->ReaderTid, kParkLimitMs);
    platform::SleepMs(kAfterStopMs);
  }
  return mode;
}

}  // extern "C"
