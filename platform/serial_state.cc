// The per-process table of line descriptors and their classification.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/serial_internal.h"

namespace platform::serial {
namespace {

std::mutex g_mutex;
std::map<int, DeviceState> g_states;

// UNIX98 pty slaves use majors 136 to 143.
bool IsPtySlaveDevice(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

DeviceKind KindOf(int fd, const struct stat& st, const DeviceState& state) {
  if (state.parked_pty) return DeviceKind::kPtyHungUp;
  if (S_ISSOCK(st.st_mode)) return DeviceKind::kSocket;
  if (!S_ISCHR(st.st_mode) || !isatty(fd)) return DeviceKind::kNotSerial;
  unsigned int pty_number;
  if (ioctl(fd, TIOCGPTN, &pty_number) == 0) return DeviceKind::kPtyMaster;
  return IsPtySlaveDevice(st.st_rdev) ? DeviceKind::kPtySlave : DeviceKind::kTty;
}

uint16_t MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return ErrorFromErrno(errno);
  if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return ErrorFromErrno(errno);
  return kNoError;
}

void ReleaseAnchor(const DeviceState& state) {
  if (state.slave_anchor >= 0) close(state.slave_anchor);
}

}  // namespace

DeviceState LoadState(int fd, dev_t dev, ino_t ino) {
  std::lock_guard lock(g_mutex);
  auto it = g_states.find(fd);
  if (it != g_states.end()) {
    if (it->second.dev == dev && it->second.ino == ino) return it->second;
    ReleaseAnchor(it->second);
    g_states.erase(it);
  }
  DeviceState fresh;
  fresh.dev = dev;
  fresh.ino = ino;
  return fresh;
}

void StoreState(int fd, const DeviceState& state) {
  std::lock_guard lock(g_mutex);
  g_states[fd] = state;
}

void ForgetState(int fd) {
  std::lock_guard lock(g_mutex);
  auto it = g_states.find(fd);
  if (it == g_states.end()) return;
  ReleaseAnchor(it->second);
  g_states.erase(it);
}

bool IsTerminal(DeviceKind kind) {
  return kind == DeviceKind::kTty || kind == DeviceKind::kPtySlave ||
         kind == DeviceKind::kPtyMaster;
}

uint16_t TransferError(int err) {
  switch (err) {
    case EIO:
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN: return kErrBrokenPipe;
    default: return ErrorFromErrno(err);
  }
}

uint16_t Access(int fd, Device* device) {
  device->fd = fd;
  device->kind = DeviceKind::kBadHandle;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return kErrInvalidHandle;
  device->state = LoadState(fd, st.st_dev, st.st_ino);
  device->kind = KindOf(fd, st, device->state);
  // A line's terminal or socket is used non-blocking (and terminals raw);
  // checked on every use, because a descriptor number may come back for a
  // new open of the same device. The standard descriptors are left as they
  // are: they may be the sysop's own terminal, never a line opened here.
  const bool preparable = IsTerminal(device->kind) || device->kind == DeviceKind::kSocket;
  if (preparable && fd > kLastStandardFd) {
    // Best effort: a descriptor that refuses either still works as it is.
    MakeNonBlocking(fd);
    if (IsTerminal(device->kind)) TtyMakeRaw(fd);
  }
  return kNoError;
}

}  // namespace platform::serial

namespace platform {

DeviceKind ClassifyDevice(int fd) {
  serial::Device d;
  serial::Access(fd, &d);
  return d.kind;
}

}  // namespace platform
