// The lock-file protocol: records and index nodes of every RECSTORE file are
// locked as 1-byte OFD locks in "dlock" at (lock tag x 2^21) + unit, and so
// is each database's add lock (unit 1 of its first index's tag).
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
// A database's add lock: this unit in the tag of its first index. Index node
// locks use node positions, multiples of the node size, so no node lock
// takes this byte.
constexpr uint32_t kAddLockUnit = 1;

std::chrono::microseconds lock_pause{1000};

// The lock offset of `unit` in the file's tag, built as 16-bit halves:
// high = (tag << 5) | (unit >> 16), low = unit & 0xFFFF. A tag above 2047 or
// a unit of 2^21 or more wraps onto another file's bytes: its locks then
// contend with that file's, but the data of both stays apart.
off_t LockOffset(int16_t file, uint32_t unit) {
  const uint32_t tag = file >= 0 && file < kPoolEntries ? Store().pool[file].tag : 0;
  const uint32_t high = ((tag << 5) | (unit >> 16)) & 0xFFFF;
  return static_cast<off_t>((high << 16) | (unit & 0xFFFF));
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
  const off_t offset = LockOffset(file, unit);
  for (int attempt = 1;; ++attempt) {
    if (SetLock(offset, F_WRLCK)) return keyfile::kNoError;
    if (attempt >= attempts) return error;
    std::this_thread::sleep_for(lock_pause);
  }
}

int16_t Unlock(int16_t file, uint32_t unit, int16_t error) {
  const off_t offset = LockOffset(file, unit);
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

int16_t LockAdds(int16_t index_file) {
  return Lock(index_file, kAddLockUnit, kLockAttempts, keyfile::kErrRecordLock);
}

void UnlockAdds(int16_t index_file) { Unlock(index_file, kAddLockUnit, keyfile::kErrRecordUnlock); }

int16_t LockForCreation(int16_t data_file) { return LockRecord(data_file, 0, 0); }
void UnlockAfterCreation(int16_t data_file) { UnlockRecord(data_file, 0, 0); }

void SetLockPause(std::chrono::microseconds pause) { lock_pause = pause; }

void InstallLockHooks() {
  keyfile::SetLockHooks({LockNode, UnlockNode, LockRecord, UnlockRecord});
}

}  // namespace recstore
