// Inside the serial device layer: the per-process state of each descriptor
// and the behaviours of each kind of device.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/serial_device.h"

namespace platform::serial {

// What this process knows about a line descriptor. Recorded together with
// the identity of the open file, so a descriptor number that was closed and
// reused for something else starts afresh.
struct DeviceState {
  dev_t dev = 0;
  ino_t ino = 0;
  DeviceControlBlock dcb{kDefaultWriteTimeout, kDefaultReadTimeout, kHandshakeDtr, 0,
                         kTimeoutWaitForSomething, 0, 0, 0, 0};
  LineControl line_control{8, kParityNone, kStopBitsOne};
  bool parked_pty = false;   // DTR dropped on a pty slave: the number holds /dev/null
  int slave_anchor = -1;     // O_PATH descriptor of that slave, to open it again
};

constexpr int kLastStandardFd = 2;

// Records the state of fd. A state whose identity differs from the one
// remembered (the number was pointed at another file) has the descriptor
// classified again at its next use.
void StoreState(int fd, const DeviceState& state);
void ForgetState(int fd);

// A descriptor ready for use: classified, non-blocking, raw for terminals.
struct Device {
  int fd = -1;
  DeviceKind kind = DeviceKind::kBadHandle;
  bool byte_stream = false;  // writes may be joined: a terminal or a stream socket
  DeviceState state;
};

// The descriptor as this process knows it. What it is and how it was
// prepared is remembered from its first use; each use costs one fstat (to
// notice a number closed and reused for another file) and, for terminals,
// one fcntl (to notice a new open of the same device). kErrInvalidHandle for
// a descriptor that is not open.
uint16_t Access(int fd, Device* device);

bool IsTerminal(DeviceKind kind);

// The code for a failed read or write: the far end gone is kErrBrokenPipe.
uint16_t TransferError(int err);

// Terminals (tty and pty): termios and modem lines.
uint16_t TtyMakeRaw(int fd);
uint16_t TtySetBitRate(int fd, uint32_t bits_per_second);
uint16_t TtySetLineControl(int fd, const LineControl& control);
uint16_t TtySetFlowControl(int fd, const DeviceControlBlock& dcb);
uint16_t TtySetModemControl(int fd, uint8_t on, uint8_t keep);
uint16_t TtyModemInputs(int fd, uint8_t* signals);
uint16_t TtyFlushInput(int fd);
uint16_t TtyStartTransmit(int fd);

// Pseudo-terminals: the emulated modem lines.
uint16_t PtyModemInputs(const Device& device, uint8_t* signals);
uint16_t PtySetModemControl(Device& device, uint8_t on, uint8_t keep);

// Sockets.
uint16_t SocketModemInputs(int fd, uint8_t* signals);
uint16_t SocketSetModemControl(int fd, uint8_t on, uint8_t keep);
uint16_t SocketFlushInput(int fd);

// Whether a modem-control request switches DTR off or on.
inline bool DropsDtr(uint8_t on, uint8_t keep) {
  return (on & kSignalDtr) == 0 && (keep & kSignalDtr) == 0;
}
inline bool RaisesDtr(uint8_t on) { return (on & kSignalDtr) != 0; }

}  // namespace platform::serial
