// The per-process table of line descriptors and their classification.
//
// Each descriptor number has a slot with a lock of its own, so lines never
// wait for one another here. A slot remembers the open file it last saw under
// its number (device and inode), what kind of device that is and its state;
// classification and preparation (non-blocking, raw) happen once per open
// file, not on every transfer.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "platform/errors.h"
#include "platform/serial_internal.h"

namespace platform::serial {
namespace {

struct Entry {
  bool classified = false;
  DeviceKind kind = DeviceKind::kBadHandle;
  bool byte_stream = false;
  DeviceState state;  // its dev and ino identify the open file
};

struct Slot {
  std::mutex mutex;
  std::optional<Entry> entry;
};

// Every number a line block's 16-bit handle can hold has its slot in a table
// of zero bytes (untouched pages cost nothing); higher numbers share a map.
constexpr int kTableSize = 1 << 16;
Slot g_table[kTableSize];
std::mutex g_overflow_mutex;
std::map<int, Slot> g_overflow;

Slot& SlotOf(int fd) {
  if (fd < kTableSize) return g_table[fd];
  std::lock_guard lock(g_overflow_mutex);
  return g_overflow[fd];  // map nodes never move
}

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

// Packet sockets keep the boundaries of writes; joining writes would show.
bool IsStreamSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

bool IsNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

uint16_t MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return ErrorFromErrno(errno);
  if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return ErrorFromErrno(errno);
  return kNoError;
}

// A line's terminal or socket is used non-blocking (and terminals raw). The
// standard descriptors are left as they are: they may be the sysop's own
// terminal, never a line opened here. Best effort: a descriptor that refuses
// either still works as it is.
void Prepare(int fd, DeviceKind kind) {
  const bool preparable = IsTerminal(kind) || kind == DeviceKind::kSocket;
  if (!preparable || fd <= kLastStandardFd) return;
  MakeNonBlocking(fd);
  if (IsTerminal(kind)) TtyMakeRaw(fd);
}

void Classify(int fd, const struct stat& st, Entry& e) {
  e.kind = KindOf(fd, st, e.state);
  e.byte_stream = IsTerminal(e.kind) || (e.kind == DeviceKind::kSocket && IsStreamSocket(fd));
  Prepare(fd, e.kind);
  e.classified = true;
}

// A new open of the same terminal device has the same identity but an open
// file of its own, blocking and with the driver's settings: it is prepared
// again. Our own opens are non-blocking, so a blocking one is someone else's.
void KeepPrepared(int fd, const Entry& e) {
  if (IsTerminal(e.kind) && fd > kLastStandardFd && !IsNonBlocking(fd)) Prepare(fd, e.kind);
}

void ReleaseAnchor(const DeviceState& state) {
  if (state.slave_anchor >= 0) close(state.slave_anchor);
}

void Drop(Slot& slot) {
  if (slot.entry) ReleaseAnchor(slot.entry->state);
  slot.entry.reset();
}

// The slot's entry for the open file now under its number (a fresh one when
// the number holds another file than the one remembered).
Entry& Current(Slot& slot, const struct stat& st) {
  if (slot.entry && slot.entry->state.dev == st.st_dev && slot.entry->state.ino == st.st_ino)
    return *slot.entry;
  Drop(slot);
  Entry& e = slot.entry.emplace();
  e.state.dev = st.st_dev;
  e.state.ino = st.st_ino;
  return e;
}

}  // namespace

void StoreState(int fd, const DeviceState& state) {
  Slot& slot = SlotOf(fd);
  std::lock_guard lock(slot.mutex);
  Entry& e = slot.entry ? *slot.entry : slot.entry.emplace();
  if (e.state.dev != state.dev || e.state.ino != state.ino) e.classified = false;
  e.state = state;
}

void ForgetState(int fd) {
  Slot& slot = SlotOf(fd);
  std::lock_guard lock(slot.mutex);
  Drop(slot);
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
  device->byte_stream = false;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return kErrInvalidHandle;
  Slot& slot = SlotOf(fd);
  std::lock_guard lock(slot.mutex);
  Entry& e = Current(slot, st);
  if (e.classified) {
    KeepPrepared(fd, e);
  } else {
    Classify(fd, st, e);
  }
  device->kind = e.kind;
  device->byte_stream = e.byte_stream;
  device->state = e.state;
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
