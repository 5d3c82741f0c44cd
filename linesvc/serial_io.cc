// Direct transfers on a line's serial port: single bytes and blocks, and
// the unformatted serial-only writes. Used for the modem dialogue, by output
// and by whoever takes the port over while the reader thread is stopped.
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/serial_device.h"

namespace {

int Handle(const LineBlock* b) { return b->ComHandle; }

uint16_t WriteByte(uint8_t byte, const LineBlock* b) {
  size_t written;
  return platform::DeviceWrite(Handle(b), &byte, 1, &written);
}

}  // namespace

extern "C" {

int16_t SERREADCOM(LineBlock* b) {
  uint8_t byte;
  size_t got = 0;
  const uint16_t rc = platform::DeviceRead(Handle(b), &byte, 1, &got);
  b->LastRxTime = platform::Now();
  return rc == platform::kNoError && got == 1 ? byte : -1;
}

// A failed write (typically the write time-out while the far end holds
// XOFF) is tried once more after forcing the transmitter on.
int16_t SERWRITECOM(int16_t ch, LineBlock* b) {
  const auto byte = static_cast<uint8_t>(ch & 0xFF);
  if (WriteByte(byte, b) != platform::kNoError) {
    SERSIMULATEXON(b);
    WriteByte(byte, b);
  }
  return 1;
}

int16_t SERREADBLOCK(void* buffer, int16_t length, LineBlock* b) {
  if (!buffer || length < 0) return 0;
  size_t got = 0;
  if (platform::DeviceRead(Handle(b), buffer, static_cast<size_t>(length), &got) !=
      platform::kNoError)
    return 0;
  b->LastRxTime = platform::Now();
  return static_cast<int16_t>(got);
}

int16_t SERWRITEBLOCK(const void* buffer, int16_t length, LineBlock* b) {
  if ((!buffer && length != 0) || length < 0) return static_cast<int16_t>(platform::kErrInvalidParameter);
  size_t written;
  return static_cast<int16_t>(
      platform::DeviceWrite(Handle(b), buffer, static_cast<size_t>(length), &written));
}

int16_t SERWRITEC(int16_t ch, LineBlock* b) {
  SERWRITECOM(ch, b);
  return 1;
}

int16_t SERWRITENE(const char* text, LineBlock* b) {
  for (const char* p = text; p && *p; ++p) {
    if (SERWRITEC(static_cast<uint8_t>(*p), b) == 0) return 0;
  }
  return 1;
}

}  // extern "C"
