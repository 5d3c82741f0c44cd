// Reader threads. Each serial line has a thread of the host that moves
// received bytes into the line's serial ring. The thread that serves the
// caller can stop and restart it by a 16-bit identifier (the line block's
// ReaderTid), also while it waits in a device read.
//
// How it works: the reader registers itself and gets its identifier. Its
// waits in DeviceRead (and ReaderSleep) look at a suspend flag before they
// block and park on a futex while the flag is set. A suspend request sets
// the flag and sends the thread a signal that interrupts the poll it may be
// waiting in; the signal is blocked in a reader except inside that poll, so
// it cannot slip in between the look at the flag and the wait. The request
// returns once the reader is parked. A read that had already found its bytes
// when the request came still delivers them.
//
// Identifiers belong to the process that runs the reader: only that process
// can stop or restart it.
#pragma once

#include <poll.h>

#include <cstdint>

namespace platform {

constexpr uint16_t kNoReader = 0;

// Makes the calling thread a reader; *id receives its identifier (never 0).
// kErrNotEnoughMemory when every identifier is taken.
uint16_t ReaderRegister(uint16_t* id);
// The calling thread is a reader no longer.
void ReaderUnregister();

// Stops the reader: waits up to timeout_ms until it is parked.
// kErrInvalidParameter for an identifier that is not registered;
// kErrSemTimeout when it did not park in time (it parks at its next wait).
uint16_t ReaderSuspend(uint16_t id, int32_t timeout_ms);
uint16_t ReaderResume(uint16_t id);
// Ends the reader's waits: from now on they fail with kErrInterrupt.
uint16_t ReaderCancel(uint16_t id);
bool ReaderIsParked(uint16_t id);

// For the device layer and for readers: waits up to timeout_ms (negative =
// without limit) for `events` on fd (fd < 0: only sleeps). *revents = what
// poll reported, 0 when the time passed. In a reader thread the wait parks
// while the reader is suspended and fails with kErrInterrupt once it is
// cancelled.
uint16_t WaitForDevice(int fd, short events, int32_t timeout_ms, short* revents);

// A pause of a reader (for example before it retries a failed read) that
// parks while suspended.
inline uint16_t ReaderSleep(int32_t ms) {
  short revents;
  return WaitForDevice(-1, 0, ms, &revents);
}

}  // namespace platform
