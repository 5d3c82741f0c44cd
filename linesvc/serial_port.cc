// The serial port of a line: open and close, speed, framing, DTR, flow
// control and time-outs, carrier, input flush. The console line (LineNo 0)
// has no port; the operations that look at the line number do nothing there.
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/serial_device.h"

namespace {

using platform::DeviceControlBlock;

// Stands for a parity letter, stop-bit count or data-bit count that the mapping functions below do
// not know; SERINITCOMM2 passes it on unchanged.
constexpr uint8_t kNoSuchCode = 0xFF;
// Mask given to DeviceSetModemControl when signals are only raised; kDropDtrMask goes with no
// signals to lower DTR alone.
constexpr uint8_t kKeepAllSignals = 0xFF;
constexpr uint8_t kDropDtrMask = 0xFE;
// How long DTR stays down in SERSETDTR.
constexpr int32_t kHangUpMs = 2000;
// Device time-outs count hundredths of a second, so 12000 is 120 seconds.
constexpr uint16_t kWriteTimeout = 12000;  // 120 s
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

bool IsConsoleLine(const LineBlock* b) { return b->LineNo == 0; }

int Handle(const LineBlock* b) { return b->ComHandle; }

uint8_t ParityCode(char letter) {
  switch (letter) {
    case 'N': return platform::kParityNone;
    case 'O': return platform::kParityOdd;
    case 'E': return platform::kParityEven;
    case 'M': return platform::kParityMark;
    case 'S': return platform::kParitySpace;
    default: return kNoSuchCode;  // refused by the line-control request
  }
}

uint8_t StopBitsCode(int16_t stop_bits) {
  switch (stop_bits) {
    case 1: return platform::kStopBitsOne;
    case 2: return platform::kStopBitsTwo;
    default: return kNoSuchCode;
  }
}

// Any value from 0 to 255 passes through unchecked, so 8 gives 8 and 300 or -1 gives kNoSuchCode.
uint8_t DataBits(int16_t bits) {
  return bits >= 0 && bits <= 0xFF ? static_cast<uint8_t>(bits) : kNoSuchCode;
}

// DTR, and RTS unless the driver handles RTS for receive flow control.
uint8_t RaisedSignals(const LineBlock* b) {
  return platform::kSignalDtr | (b->RtsFlow == 0 ? platform::kSignalRts : 0);
}

// Built from a zeroed block, so every field not set here is 0. DTR handshake is always on, CTS
// output handshake follows CtsFlow and RTS input flow follows RtsFlow, which is why RaisedSignals
// leaves RTS alone then. With XON/XOFF off, both flow bits and both characters stay 0.
DeviceControlBlock ControlBlock(bool xon_xoff, uint16_t read_timeout, const LineBlock* b) {
  DeviceControlBlock dcb{};
  dcb.write_timeout = kWriteTimeout;
  dcb.read_timeout = read_timeout;
  dcb.handshake = platform::kHandshakeDtr | (b->CtsFlow ? platform::kHandshakeCtsOutput : 0);
  dcb.flow = static_cast<uint8_t>(
      (xon_xoff ? platform::kFlowAutoTransmit | platform::kFlowAutoReceive : 0) |
      (b->RtsFlow ? platform::kFlowRtsInput : 0));
  dcb.timeouts = platform::kTimeoutWaitForSomething;
  dcb.xon_char = xon_xoff ? kXon : 0;
  dcb.xoff_char = xon_xoff ? kXoff : 0;
  return dcb;
}

// Hands the platform's unsigned code back as the signed return value.
int16_t Code(uint16_t rc) { return static_cast<int16_t>(rc); }

}  // namespace

extern "C" {

// Returns the handle, or 0 on failure with the error code in *rcOut; on success *rcOut is left as
// it was. A null rcOut writes to a local.
uint16_t SERCOMOPEN(int16_t* rcOut, const char* deviceName) {
  int16_t ignored;
  if (!rcOut) rcOut = &ignored;
  if (!deviceName) {
    *rcOut = Code(platform::kErrInvalidParameter);
    return 0;
  }
  int fd;
  const uint16_t rc = platform::DeviceOpen(deviceName, &fd);
  if (rc != platform::kNoError) {
    *rcOut = Code(rc);
    return 0;
  }
  if (fd > 0xFFFF) {  // does not fit the line block's handle field
    // The descriptor is closed before the failure is reported.
    platform::DeviceClose(fd);
    *rcOut = Code(platform::kErrGeneralFailure);
    return 0;
  }
  return static_cast<uint16_t>(fd);
}

int16_t SERCOMCLOSE(uint16_t handle) { return Code(platform::DeviceClose(handle)); }

// Speed first, then framing, then raised signals; the first nonzero code stops the sequence and is
// returned, and 0 comes back only when all three succeed.
int16_t SERINITCOMM2(LineBlock* b, uint16_t speed, char parity, int16_t dataBits,
                     int16_t stopBits) {
  if (uint16_t rc = platform::DeviceSetBitRate(Handle(b), speed)) return Code(rc);
  const platform::LineControl control{DataBits(dataBits), ParityCode(parity),
                                      StopBitsCode(stopBits)};
  if (uint16_t rc = platform::DeviceSetLineControl(Handle(b), control)) return Code(rc);
  return Code(platform::DeviceSetModemControl(Handle(b), RaisedSignals(b), kKeepAllSignals));
}

// The bit-rate result is dropped; the return is always 1.
int16_t SERSETSPEED(uint16_t speed, LineBlock* b) {
  platform::DeviceSetBitRate(Handle(b), speed);
  return 1;
}

// Drops DTR for kHangUpMs, then raises the signals again. The event word read last is discarded,
// and that read's code is the return value.
int16_t SERSETDTR(LineBlock* b) {
  if (uint16_t rc = platform::DeviceSetModemControl(Handle(b), 0, kDropDtrMask)) return Code(rc);
  platform::SleepMs(kHangUpMs);
  if (uint16_t rc = platform::DeviceSetModemControl(Handle(b), RaisedSignals(b), kKeepAllSignals))
    return Code(rc);
  uint16_t events;
  return Code(platform::DeviceGetEventWord(Handle(b), &events));
}

// Returns 1 on success or on the console line, and 0 when the device refuses the control block.
int16_t SERSETXON(int16_t enable, uint16_t readTimeout, LineBlock* b) {
  if (IsConsoleLine(b)) return 1;
  const DeviceControlBlock dcb = ControlBlock(enable != 0, readTimeout, b);
  return platform::DeviceSetControlBlock(Handle(b), dcb) == platform::kNoError ? 1 : 0;
}

int16_t SERSIMULATEXON(LineBlock* b) {
  if (IsConsoleLine(b)) return 0;
  platform::DeviceStartTransmit(Handle(b));
  return 1;
}

// Returns the carrier bit as masked, not 1; if the query fails, signals stays 0 and the line reads
// as not connected.
int16_t SERCONNECTED(LineBlock* b) {
  if (IsConsoleLine(b)) return 1;
  uint8_t signals = 0;
  platform::DeviceGetModemInputs(Handle(b), &signals);
  return signals & platform::kInputCarrier;
}

int16_t SERCLEARQUEUE(LineBlock* b) {
  platform::DeviceFlushInput(Handle(b));
  return 1;
}

}  // extern "C"
