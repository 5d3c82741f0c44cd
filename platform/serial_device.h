// Serial devices. A line's ComHandle is a file descriptor; the device-control
// requests of the old serial driver become the operations below, carried out
// according to what the descriptor is:
//
//  - a tty (serial port, USB modem): termios for bit rate, framing and flow
//    control, TIOCM* for DTR/RTS and carrier detect, tcflush for the input
//    flush, tcflow for start-transmit;
//  - a pseudo-terminal: the same termios settings in raw mode. A pty has no
//    modem lines, so they are emulated: carrier = the other side is open;
//    DTR off on the slave end closes our slave (the master sees the hang-up)
//    and DTR on opens it again under the same descriptor number; on the
//    master end DTR off sends SIGHUP to the slave's foreground process group;
//  - a socket (the line's end of a socketpair bridged by the host, or any
//    plain byte stream): carrier = the peer is connected; DTR off shuts the
//    connection down. Speed, framing and flow control do not apply and are
//    accepted without effect.
//
// Read and write time-outs (the device control block) are kept per process
// and per descriptor; reads wait with poll(). Every descriptor of a line is
// used non-blocking. Results are 0 or an error code of platform/errors.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

enum class DeviceKind {
  kBadHandle,   // not an open descriptor
  kNotSerial,   // a file, pipe or device that is none of the below
  kTty,         // a terminal device with modem lines
  kPtySlave,
  kPtyMaster,
  kPtyHungUp,   // a pty slave whose DTR we dropped (descriptor parked)
  kSocket,
};

DeviceKind ClassifyDevice(int fd);

// Line control: data bits 5-8, parity code, stop-bits code.
enum ParityCode : uint8_t {
  kParityNone = 0,
  kParityOdd = 1,
  kParityEven = 2,
  kParityMark = 3,
  kParitySpace = 4,
};
constexpr uint8_t kStopBitsOne = 0;
constexpr uint8_t kStopBitsTwo = 2;

struct LineControl {
  uint8_t data_bits;
  uint8_t parity;
  uint8_t stop_bits;
};

// Modem control signals and modem input signals.
constexpr uint8_t kSignalDtr = 0x01;
constexpr uint8_t kSignalRts = 0x02;
constexpr uint8_t kInputCts = 0x10;
constexpr uint8_t kInputDsr = 0x20;
constexpr uint8_t kInputRing = 0x40;
constexpr uint8_t kInputCarrier = 0x80;

// The device control block (time-outs in hundredths of a second).
#pragma pack(push, 1)
struct DeviceControlBlock {
  uint16_t write_timeout;
  uint16_t read_timeout;
  uint8_t handshake;
  uint8_t flow;
  uint8_t timeouts;
  uint8_t error_char;
  uint8_t break_char;
  uint8_t xon_char;
  uint8_t xoff_char;
};
#pragma pack(pop)
static_assert(sizeof(DeviceControlBlock) == 11);

constexpr uint8_t kHandshakeDtr = 0x01;
constexpr uint8_t kHandshakeCtsOutput = 0x08;
constexpr uint8_t kFlowAutoTransmit = 0x01;  // XON/XOFF on output
constexpr uint8_t kFlowAutoReceive = 0x02;   // XON/XOFF on input
constexpr uint8_t kFlowRtsInput = 0x80;
constexpr uint8_t kTimeoutWaitForSomething = 0x04;

// Time-outs a descriptor has until its control block is set.
constexpr uint16_t kDefaultWriteTimeout = 12000;  // 120 s
constexpr uint16_t kDefaultReadTimeout = 1500;    // 15 s

// Opens an existing serial device for reading and writing: exclusive (a
// second open fails with kErrSharingViolation, whoever asks, root included),
// not inherited by programs the process starts, raw mode for terminals.
// Anything that is not a terminal device is refused (kErrInvalidCategory).
uint16_t DeviceOpen(const char* name, int* fd);
uint16_t DeviceClose(int fd);

uint16_t DeviceSetBitRate(int fd, uint32_t bits_per_second);
// kErrInvalidParameter for data bits outside 5-8, an unknown parity code or
// a stop-bits code other than one or two.
// A pty carries 8-bit bytes without parity whatever is asked (the kernel
// forces it); there the framing is only recorded.
uint16_t DeviceSetLineControl(int fd, const LineControl& control);
// The framing last set in this process (8N1 before any).
uint16_t DeviceGetLineControl(int fd, LineControl* control);
// Switches on the signals in `on` and off those whose bit in `keep` is 0.
uint16_t DeviceSetModemControl(int fd, uint8_t on, uint8_t keep);
// Output held by a received XOFF resumes.
uint16_t DeviceStartTransmit(int fd);
uint16_t DeviceSetControlBlock(int fd, const DeviceControlBlock& dcb);
uint16_t DeviceGetControlBlock(int fd, DeviceControlBlock* dcb);
uint16_t DeviceGetModemInputs(int fd, uint8_t* signals);
// Reads and clears the pending communication events. Linux latches no such
// word for these devices; the result is always 0 events.
uint16_t DeviceGetEventWord(int fd, uint16_t* events);
// Discards input received but not yet read.
uint16_t DeviceFlushInput(int fd);

// Waits up to the read time-out for at least one byte, then reads what is
// there (up to `length`). *got = 0 with result 0 when the time-out passed.
// The far end gone is an error (kErrBrokenPipe). A registered reader thread
// (platform/reader_thread.h) parks here while it is suspended.
uint16_t DeviceRead(int fd, void* buffer, size_t length, size_t* got);

// Writes all bytes, honouring the write time-out (a write fails when no
// byte could go out for that long). *written = the count that went out.
uint16_t DeviceWrite(int fd, const void* data, size_t length, size_t* written);

// Hands the buffers, in order, to a byte-stream device (a terminal or a
// stream socket) as one transfer, as far as the device takes them without
// waiting for room. *written = the count that went out. Result 0 when all
// went or the device is full for now (*written is short then); the code of a
// failed write otherwise. A device that keeps the boundaries of writes (a
// packet socket, a pipe, a file) takes nothing from here:
// kErrInvalidCategory, and its output goes write by write.
uint16_t DeviceWriteNow(int fd, std::span<const std::string_view> buffers, size_t* written);

}  // namespace platform
