// The device-control requests, dispatched by the kind of descriptor, and
// the transfers with their time-outs.
#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/output_shortcut.h"
#include "platform/reader_thread.h"
#include "platform/serial_internal.h"

namespace platform {
namespace {

using serial::Device;

int32_t HundredthsToMs(uint16_t hundredths) { return static_cast<int32_t>(hundredths) * 10; }

// Opened devices never take a standard descriptor's number (0 stands for
// "no handle" besides).
uint16_t MoveOffStandardNumbers(int* fd) {
  if (*fd > serial::kLastStandardFd) return kNoError;
  const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, serial::kLastStandardFd + 1);
  if (moved < 0) return ErrorFromErrno(errno);
  close(*fd);
  *fd = moved;
  return kNoError;
}

bool Usable(const Device& d) { return d.kind != DeviceKind::kBadHandle; }

ssize_t ReadSome(const Device& d, void* buffer, size_t length) {
  if (d.kind == DeviceKind::kSocket) return recv(d.fd, buffer, length, MSG_DONTWAIT);
  return read(d.fd, buffer, length);
}

ssize_t WriteSome(const Device& d, const void* data, size_t length) {
  if (d.kind == DeviceKind::kSocket) return SendToStream(d.fd, data, length);
  return write(d.fd, data, length);
}

// Kept out of line: inlined, the copy into a block of known size becomes a
// string instruction that is slow to start for the few dozen bytes a piece
// of text has; the library's memcpy is not.
[[gnu::noinline]] void CopyBytes(char* to, std::string_view from) {
  memcpy(to, from.data(), from.size());
}

// Hands out the bytes of a list of buffers in order, as blocks for single
// writes: small buffers are copied together (the kernel takes one buffer
// faster than dozens of small ones; a screenful of text arrives as about 50),
// a large or last one is handed out as it is.
class Joiner {
 public:
  explicit Joiner(std::span<const std::string_view> buffers) : rest_(buffers) { Advance(); }

  // The next block; empty when all bytes were handed out.
  std::string_view Next() {
    if (current_.empty()) return {};
    if (rest_.empty() || current_.size() >= block_.size()) {
      const std::string_view whole = current_;
      current_ = {};
      Advance();
      return whole;
    }
    size_t filled = 0;
    while (!current_.empty() && filled < block_.size()) {
      const std::string_view part = current_.substr(0, block_.size() - filled);
      CopyBytes(block_.data() + filled, part);
      filled += part.size();
      current_.remove_prefix(part.size());
      Advance();
    }
    return {block_.data(), filled};
  }

 private:
  // Moves on to the next buffer with bytes once the current one is used up.
  void Advance() {
    while (current_.empty() && !rest_.empty()) {
      current_ = rest_[0];
      rest_ = rest_.subspan(1);
    }
  }

  std::string_view current_;
  std::span<const std::string_view> rest_;  // the buffers after current_
  std::array<char, 8192> block_;
};

}  // namespace

uint16_t DeviceOpen(const char* name, int* fd) {
  *fd = -1;
  int f = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return ErrorFromErrno(errno);
  struct stat st;
  if (fstat(f, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(f)) {
    close(f);
    return kErrInvalidCategory;
  }
  // TIOCEXCL binds nobody with root rights; a lock of our own binds all.
  if (flock(f, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(f);
    return err == EWOULDBLOCK ? kErrSharingViolation : ErrorFromErrno(err);
  }
  const uint16_t rc = MoveOffStandardNumbers(&f);
  if (rc != kNoError) {
    close(f);
    return rc;
  }
  serial::ForgetState(f);
  Device d;
  serial::Access(f, &d);
  *fd = f;
  return kNoError;
}

uint16_t DeviceClose(int fd) {
  serial::ForgetState(fd);
  return close(fd) == 0 ? kNoError : ErrorFromErrno(errno);
}

uint16_t DeviceSetBitRate(int fd, uint32_t bits_per_second) {
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  if (serial::IsTerminal(d.kind)) return serial::TtySetBitRate(fd, bits_per_second);
  return d.kind == DeviceKind::kNotSerial ? kErrInvalidCategory : kNoError;
}

uint16_t DeviceSetLineControl(int fd, const LineControl& c) {
  if (c.data_bits < 5 || c.data_bits > 8 || c.parity > kParitySpace ||
      (c.stop_bits != kStopBitsOne && c.stop_bits != kStopBitsTwo))
    return kErrInvalidParameter;
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  if (d.kind == DeviceKind::kNotSerial) return kErrInvalidCategory;
  if (d.kind == DeviceKind::kTty) {
    if (const uint16_t rc = serial::TtySetLineControl(fd, c)) return rc;
  } else if (serial::IsTerminal(d.kind)) {
    // A pty always carries 8-bit bytes without parity (the kernel forces
    // it); the stop bits are kept, the rest is only recorded.
    LineControl carried = c;
    carried.data_bits = 8;
    carried.parity = kParityNone;
    if (const uint16_t rc = serial::TtySetLineControl(fd, carried)) return rc;
  }
  d.state.line_control = c;
  serial::StoreState(fd, d.state);
  return kNoError;
}

uint16_t DeviceGetLineControl(int fd, LineControl* control) {
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  *control = d.state.line_control;
  return kNoError;
}

uint16_t DeviceSetModemControl(int fd, uint8_t on, uint8_t keep) {
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  switch (d.kind) {
    case DeviceKind::kTty: return serial::TtySetModemControl(fd, on, keep);
    case DeviceKind::kPtySlave:
    case DeviceKind::kPtyMaster:
    case DeviceKind::kPtyHungUp: return serial::PtySetModemControl(d, on, keep);
    case DeviceKind::kSocket: return serial::SocketSetModemControl(fd, on, keep);
    default: return kErrInvalidCategory;
  }
}

uint16_t DeviceStartTransmit(int fd) {
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  if (serial::IsTerminal(d.kind)) return serial::TtyStartTransmit(fd);
  return d.kind == DeviceKind::kNotSerial ? kErrInvalidCategory : kNoError;
}

uint16_t DeviceSetControlBlock(int fd, const DeviceControlBlock& dcb) {
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  if (d.kind == DeviceKind::kNotSerial) return kErrInvalidCategory;
  if (serial::IsTerminal(d.kind)) {
    if (const uint16_t rc = serial::TtySetFlowControl(fd, dcb)) return rc;
  }
  d.state.dcb = dcb;
  serial::StoreState(fd, d.state);
  return kNoError;
}

uint16_t DeviceGetControlBlock(int fd, DeviceControlBlock* dcb) {
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  *dcb = d.state.dcb;
  return kNoError;
}

uint16_t DeviceGetModemInputs(int fd, uint8_t* signals) {
  *signals = 0;
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  switch (d.kind) {
    case DeviceKind::kTty: return serial::TtyModemInputs(fd, signals);
    case DeviceKind::kPtySlave:
    case DeviceKind::kPtyMaster:
    case DeviceKind::kPtyHungUp: return serial::PtyModemInputs(d, signals);
    case DeviceKind::kSocket: return serial::SocketModemInputs(fd, signals);
    default: return kErrInvalidCategory;
  }
}

uint16_t DeviceGetEventWord(int fd, uint16_t* events) {
  *events = 0;
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  return d.kind == DeviceKind::kNotSerial ? kErrInvalidCategory : kNoError;
}

uint16_t DeviceFlushInput(int fd) {
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  if (serial::IsTerminal(d.kind)) return serial::TtyFlushInput(fd);
  if (d.kind == DeviceKind::kSocket) return serial::SocketFlushInput(fd);
  return d.kind == DeviceKind::kNotSerial ? kErrInvalidCategory : kNoError;
}

uint16_t DeviceRead(int fd, void* buffer, size_t length, size_t* got) {
  *got = 0;
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  if (!Usable(d)) return kErrInvalidHandle;
  if (d.kind == DeviceKind::kPtyHungUp) return kErrBrokenPipe;
  if (length == 0) return kNoError;
  const int32_t timeout_ms = HundredthsToMs(d.state.dcb.read_timeout);
  for (;;) {
    short revents;
    if (const uint16_t rc = WaitForDevice(fd, POLLIN, timeout_ms, &revents)) return rc;
    if (revents == 0) return kNoError;  // the read time-out passed
    const ssize_t n = ReadSome(d, buffer, length);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return kNoError;
    }
    if (n == 0) return kErrBrokenPipe;
    if (errno == EAGAIN || errno == EINTR) continue;  // taken by someone else
    return serial::TransferError(errno);
  }
}

uint16_t DeviceWrite(int fd, const void* data, size_t length, size_t* written) {
  *written = 0;
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  if (!Usable(d)) return kErrInvalidHandle;
  if (d.kind == DeviceKind::kPtyHungUp) return kErrBrokenPipe;
  const int32_t timeout_ms = HundredthsToMs(d.state.dcb.write_timeout);
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (*written < length) {
    const ssize_t n = WriteSome(d, bytes + *written, length - *written);
    if (n > 0) {
      *written += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return kErrGeneralFailure;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return serial::TransferError(errno);
    // No room: wait for some, at most the write time-out.
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do rc = poll(&p, 1, timeout_ms); while (rc < 0 && errno == EINTR);
    if (rc < 0) return ErrorFromErrno(errno);
    if (p.revents == 0) return kErrSemTimeout;
  }
  return kNoError;
}

uint16_t DeviceWriteNow(int fd, std::span<const std::string_view> buffers, size_t* written) {
  *written = 0;
  Device d;
  if (const uint16_t rc = serial::Access(fd, &d)) return rc;
  if (d.kind == DeviceKind::kPtyHungUp) return kErrBrokenPipe;
  if (!d.byte_stream) return kErrInvalidCategory;
  Joiner blocks(buffers);
  for (std::string_view block = blocks.Next(); !block.empty(); block = blocks.Next()) {
    while (!block.empty()) {
      const ssize_t n = WriteSome(d, block.data(), block.size());
      if (n > 0) {
        *written += static_cast<size_t>(n);
        block.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return kErrGeneralFailure;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return kNoError;  // full for now
      return serial::TransferError(errno);
    }
  }
  return kNoError;
}

}  // namespace platform
