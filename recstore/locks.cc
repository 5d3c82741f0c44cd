// The lock-file protocol: records and index nodes of every RECSTORE file are
// locked as 1-byte OFD locks in "dlock" at (lock tag x 2^21) + unit.
//
// Busy pause. The old pause (an empty loop counting to 3000) took about a
// millisecond, so 3002 attempts bounded a wait by a few seconds. Here each
// pause sleeps 1 ms: the bound stays about 3 s, and a waiting process does
// not take the CPU from the one that holds the lock.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"

namespace recstore {
namespace {

constexpr int kLockAttempts = 3002;  // the first and 3001 retries
constexpr uint32_t kUnitLimit = 1u << 21;
constexpr int16_t kLockFileNumber = 0;

std::chrono::microseconds lock_pause{1000};

// The lock offset of `unit` in the file's tag; false when it does not fit.
bool LockOffset(int16_t file, uint32_t unit, off_t* offset) {
  if (file < 0 || file >= kPoolEntries || unit >= kUnitLimit) return false;
  const uint32_t tag = Store().pool[file].tag;
  if (tag > kMaxTag) return false;
  const uint32_t high = ((tag << 5) | (unit >> 16)) & 0xFFFF;
  *offset = static_cast<off_t>((high << 16) | (unit & 0xFFFF));
  return true;
}

// One F_OFD_SETLK on the byte; true when it was granted.
bool SetLock(off_t offset, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  const int fd = keyfile::FileDescriptor(kLockFileNumber);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) break;
  }
  keyfile::SetSystemError(errno);
  return false;
}

int16_t Lock(int16_t file, uint32_t unit, int attempts, int16_t error) {
  off_t offset = 0;
  if (!LockOffset(file, unit, &offset)) return keyfile::kErrLockSeek;
  for (int attempt = 1;; ++attempt) {
    if (SetLock(offset, F_WRLCK)) return keyfile::kNoError;
    if (attempt >= attempts) return error;
    std::this_thread::sleep_for(lock_pause);
  }
}

int16_t Unlock(int16_t file, uint32_t unit, int16_t error) {
  off_t offset = 0;
  if (!LockOffset(file, unit, &offset)) return keyfile::kErrLockSeek;
  return SetLock(offset, F_UNLCK) ? keyfile::kNoError : error;
}

int16_t LockNode(int16_t file, uint32_t node_position) {
  return Lock(file, node_position, kLockAttempts, keyfile::kErrNodeLock);
}

int16_t UnlockNode(int16_t file, uint32_t node_position) {
  return Unlock(file, node_position, keyfile::kErrNodeUnlock);
}

// A data record never waits; the header (position 0) is retried.
int16_t LockRecord(int16_t file, uint32_t position, uint32_t record_number) {
  return Lock(file, record_number, position == 0 ? kLockAttempts : 1, keyfile::kErrRecordLock);
}

int16_t UnlockRecord(int16_t file, uint32_t /*position*/, uint32_t record_number) {
  return Unlock(file, record_number, keyfile::kErrRecordUnlock);
}

}  // namespace

void SetLockPause(std::chrono::microseconds pause) { lock_pause = pause; }

void InstallLockHooks() {
  keyfile::SetLockHooks({LockNode, UnlockNode, LockRecord, UnlockRecord});
}

}  // namespace recstore
