// Pseudo-terminals have no modem lines; carrier and DTR are emulated.
//
// Carrier: the other end is open (poll reports no hang-up).
// DTR off on the slave end: our descriptor number is pointed at /dev/null,
// which closes our slave; once no other descriptor holds it, the master
// sees the hang-up. DTR on opens the slave again by its path under the same
// number, taking the exclusive lock anew.
// DTR off on the master end: closing it would destroy the pty, so the
// slave's foreground process group (the program acting as the far side)
// gets SIGHUP instead, where there is one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/serial_internal.h"

namespace platform::serial {
namespace {

// Points fd at `replacement` (closing what fd held) and records the identity.
uint16_t Replace(int fd, int replacement, DeviceState* state) {
  struct stat st;
  if (fstat(replacement, &st) != 0 || dup3(replacement, fd, O_CLOEXEC) < 0) {
    const int err = errno;
    close(replacement);
    return ErrorFromErrno(err);
  }
  close(replacement);
  state->dev = st.st_dev;
  state->ino = st.st_ino;
  return kNoError;
}

// The anchor is an O_PATH descriptor of the slave: it does not count as an
// open of the slave (the master still sees the hang-up), and opening it
// again through /proc reaches this very pty, or fails once the pty is gone,
// never another pty that got the same number since.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

uint16_t ParkSlave(Device& d) {
  const int anchor = open(ProcPath(d.fd).c_str(), O_PATH | O_CLOEXEC);
  if (anchor < 0) return ErrorFromErrno(errno);
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    const int err = errno;
    close(anchor);
    return ErrorFromErrno(err);
  }
  if (const uint16_t rc = Replace(d.fd, null_fd, &d.state)) {
    close(anchor);
    return rc;
  }
  d.state.parked_pty = true;
  d.state.slave_anchor = anchor;
  d.kind = DeviceKind::kPtyHungUp;
  StoreState(d.fd, d.state);
  return kNoError;
}

uint16_t ReopenSlave(Device& d) {
  const int slave =
      open(ProcPath(d.state.slave_anchor).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave < 0) return ErrorFromErrno(errno);
  if (flock(slave, LOCK_EX | LOCK_NB) != 0) {
    close(slave);
    return kErrSharingViolation;
  }
  if (const uint16_t rc = Replace(d.fd, slave, &d.state)) return rc;
  close(d.state.slave_anchor);
  d.state.slave_anchor = -1;
  d.state.parked_pty = false;
  d.kind = DeviceKind::kPtySlave;
  TtyMakeRaw(d.fd);
  StoreState(d.fd, d.state);
  return kNoError;
}

}  // namespace

uint16_t PtyModemInputs(const Device& d, uint8_t* signals) {
  *signals = 0;
  if (d.kind == DeviceKind::kPtyHungUp) return kNoError;
  pollfd p{d.fd, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return ErrorFromErrno(errno);
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) *signals = kInputCarrier | kInputDsr | kInputCts;
  return kNoError;
}

uint16_t PtySetModemControl(Device& d, uint8_t on, uint8_t keep) {
  if (DropsDtr(on, keep)) {
    if (d.kind == DeviceKind::kPtySlave) return ParkSlave(d);
    if (d.kind == DeviceKind::kPtyMaster) {
      int sig = SIGHUP;
      ioctl(d.fd, TIOCSIG, sig);  // no foreground group: nobody to tell
    }
    return kNoError;
  }
  if (RaisesDtr(on) && d.kind == DeviceKind::kPtyHungUp) return ReopenSlave(d);
  return kNoError;
}

}  // namespace platform::serial
