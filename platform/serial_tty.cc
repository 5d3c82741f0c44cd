// Terminal devices (serial ports and both ends of a pty): termios for
// speed, framing and flow control, TIOCM* for the modem lines.
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/errors.h"
#include "platform/serial_internal.h"

namespace platform::serial {
namespace {

// One row of the speed table: a bit rate as the caller gives it and the termios constant that
// selects it.
struct Speed {
  uint32_t bps;
  speed_t code;
};

// Only these exact rates are accepted; a rate between two rows, such as 14400, matches nothing.
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Linear search for an exact match; *code is written only on a hit, and on false the caller
// reports kErrInvalidParameter.
bool SpeedCode(uint32_t bps, speed_t* code) {
  for (const Speed& s : kSpeeds) {
    if (s.bps == bps) {
      *code = s.code;
      return true;
    }
  }
  return false;
}

// Reads the settings, lets `change` edit them and writes them back.
template <typename Change>
uint16_t Update(int fd, Change change) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return ErrorFromErrno(errno);
  const termios before = t;
  const uint16_t rc = change(t);
  // A change that reports an error stops here, before anything is written to the device.
  if (rc != kNoError) return rc;
  // When the edit left every byte as it was, nothing is written back, so a request that changes
  // nothing costs no tcsetattr.
  if (memcmp(&before, &t, sizeof t) == 0) return kNoError;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return ErrorFromErrno(errno);
  return kNoError;
}

// Any data-bit count other than 5, 6 or 7 gives eight bits.
tcflag_t SizeFlag(uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// Only DTR and RTS have a modem-line bit; other bits of signals are ignored.
int ModemBits(uint8_t signals) {
  int bits = 0;
  if (signals & kSignalDtr) bits |= TIOCM_DTR;
  if (signals & kSignalRts) bits |= TIOCM_RTS;
  return bits;
}

}  // namespace

// Raw transfer of bytes, leaving alone what the other requests set: speed,
// framing and flow control.
uint16_t TtyMakeRaw(int fd) {
  // With ICANON off, VMIN 1 and VTIME 0, a read returns as soon as one byte is there, with no
  // inter-byte timer; CLOCAL keeps the line usable without carrier, and CREAD switches the
  // receiver on.
  return Update(fd, [](termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return kNoError;
  });
}

uint16_t TtySetBitRate(int fd, uint32_t bits_per_second) {
  speed_t code;
  if (!SpeedCode(bits_per_second, &code)) return kErrInvalidParameter;
  return Update(fd, [code](termios& t) {
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    return kNoError;
  });
}

uint16_t TtySetLineControl(int fd, const LineControl& c) {
  return Update(fd, [&c](termios& t) {
    // All framing bits are cleared first, so no earlier parity or stop-bit setting survives the
    // new one.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= SizeFlag(c.data_bits);
    switch (c.parity) {
      case kParityNone: break;
      case kParityOdd: t.c_cflag |= PARENB | PARODD; break;
      case kParityEven: t.c_cflag |= PARENB; break;
      // With CMSPAR the parity bit is fixed: PARODD set makes it always 1 (mark), and PARODD unset
      // always 0 (space).
      case kParityMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
    }
    // Every stop-bits code other than two yields one stop bit.
    if (c.stop_bits == kStopBitsTwo) t.c_cflag |= CSTOPB;
    return kNoError;
  });
}

// XON/XOFF per direction; hardware handshaking (Linux switches RTS and CTS
// together) when either direction asks for it.
uint16_t TtySetFlowControl(int fd, const DeviceControlBlock& dcb) {
  return Update(fd, [&dcb](termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (dcb.flow & kFlowAutoTransmit) t.c_iflag |= IXON;
    if (dcb.flow & kFlowAutoReceive) t.c_iflag |= IXOFF;
    // A zero character keeps the current start or stop character rather than setting it to NUL.
    if (dcb.xon_char) t.c_cc[VSTART] = dcb.xon_char;
    if (dcb.xoff_char) t.c_cc[VSTOP] = dcb.xoff_char;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if ((dcb.handshake & kHandshakeCtsOutput) || (dcb.flow & kFlowRtsInput)) t.c_cflag |= CRTSCTS;
    return kNoError;
  });
}

uint16_t TtySetModemControl(int fd, uint8_t on, uint8_t keep) {
  const int set = ModemBits(on);
  // Bits that are neither switched on nor kept are cleared, limited to DTR and RTS; for example,
  // on 0x02 with keep 0x00 sets RTS and clears DTR, while on 0x00 with keep 0x01 clears only RTS.
  const int clear = ModemBits(static_cast<uint8_t>(~keep & ~on & (kSignalDtr | kSignalRts)));
  // A signal is never in both masks, so setting before clearing cannot undo part of the request.
  if (set && ioctl(fd, TIOCMBIS, &set) != 0) return ErrorFromErrno(errno);
  if (clear && ioctl(fd, TIOCMBIC, &clear) != 0) return ErrorFromErrno(errno);
  return kNoError;
}

uint16_t TtyModemInputs(int fd, uint8_t* signals) {
  int bits = 0;
  // On failure *signals is left unchanged.
  if (ioctl(fd, TIOCMGET, &bits) != 0) return ErrorFromErrno(errno);
  *signals = 0;
  if (bits & TIOCM_CTS) *signals |= kInputCts;
  if (bits & TIOCM_DSR) *signals |= kInputDsr;
  if (bits & TIOCM_RI) *signals |= kInputRing;
  if (bits & TIOCM_CD) *signals |= kInputCarrier;
  return kNoError;
}

uint16_t TtyFlushInput(int fd) {
  return tcflush(fd, TCIFLUSH) == 0 ? kNoError : ErrorFromErrno(errno);
}

// TCOON only undoes a TCOOFF. Output stopped by a received XOFF resumes
// when IXON is switched off, so it is switched off and on again.
uint16_t TtyStartTransmit(int fd) {
  if (tcflow(fd, TCOON) != 0) return ErrorFromErrno(errno);
  termios t;
  if (tcgetattr(fd, &t) != 0) return ErrorFromErrno(errno);
  // Without IXON a received XOFF cannot have stopped output, so there is nothing more to release.
  if ((t.c_iflag & IXON) == 0) return kNoError;
  termios released = t;
  released.c_iflag &= ~static_cast<tcflag_t>(IXON);
  if (tcsetattr(fd, TCSANOW, &released) != 0 || tcsetattr(fd, TCSANOW, &t) != 0)
    return ErrorFromErrno(errno);
  return kNoError;
}

}  // namespace platform::serial
