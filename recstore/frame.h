// The store frame shared by the three database kinds: the tables of open
// databases and the handle pool with its lock tags, the store semaphore, the
// open and close shapes of a database's keyed files, and the lock-file
// protocol's entry points. The result codes are the public ones (recstore.h).
//
//   Store state          pool entries, slots of each kind, Store()
//   Store semaphore      EnterStore, LeaveStore, StoreGuard, DurableWrite
//   Pool and slots       TakePoolEntries, GivePoolEntries, Open*Slot, FreeSlot
//   Open and close       DirectoryPart, KeyedFilePlan, OpenKeyedFiles,
//                        CloseKeyedFiles, NothingFoundResult
//   Locks                LockForCreation, LockAdds, AddLock, InstallLockHooks
//                        (locks.cc)
//   Change counters      InstallChangeCounters, MapChangeCounters
//                        (change_counters.cc)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "recstore.h"
#include "recstore/keyfile/io.h"
#include "recstore/keyfile/keyfile.h"

namespace recstore {

// ---- Store state ----

constexpr int kPoolEntries = 256;
constexpr int kSlotsPerKind = 64;
// Keyed-file number 0 is the lock file "dlock", which UDBINIT opens.
constexpr int16_t kLockFileNumber = 0;

struct PoolEntry {
  uint16_t owner = 0;  // 0 free; else the taker's process id (entry 0: 1)
  uint16_t tag = 0;    // lock tag, 0 when free
};

struct UserSlot {
  bool open = false;
  int16_t files[3] = {};  // data file, name index, auxiliary index
  std::string temp_name;  // auxiliary index file; empty = none
  std::string dir;        // directory part of the database's names
};

struct MessageSlot {
  bool open = false;
  int16_t files[5] = {};  // data file, index a, index b, two reserved
  int text_fd = -1;
};

struct FileSlot {
  bool open = false;
  int16_t files[4] = {};  // data file, index a, index b, one reserved
  int text_fd = -1;
};

struct StoreState {
  uint16_t pool_size = 0;
  PoolEntry pool[kPoolEntries];
  UserSlot users[kSlotsPerKind];
  MessageSlot messages[kSlotsPerKind];
  FileSlot files[kSlotsPerKind];
};

StoreState& Store();

// ---- Store semaphore ----

// Waits at most the store wait limit, then clears the semaphore and goes on.
void EnterStore();
void LeaveStore();

class StoreGuard {
 public:
  StoreGuard() { EnterStore(); }
  ~StoreGuard() { LeaveStore(); }
  StoreGuard(const StoreGuard&) = delete;
  StoreGuard& operator=(const StoreGuard&) = delete;
};

// Runs `op` (returning a result code) under the store semaphore, then makes
// what it wrote durable as the mode asks, after leaving the semaphore so that
// the other threads' operations go on and their flushes join this one. A
// failed flush turns success into kErrWrite.
template <typename Op>
int16_t DurableWrite(Op op) {
  const keyfile::io::Operation operation;  // before the semaphore: may wait for a checkpoint
  int16_t rc;
  uint64_t ticket;
  {
    StoreGuard guard;
    rc = op();
    ticket = keyfile::io::TakeTicket();
  }
  const int err = keyfile::io::WaitDurable(ticket);
  if (err != 0 && rc == kStoreOk) {
    keyfile::SetSystemError(err);
    return keyfile::kErrWrite;
  }
  return rc;
}

// ---- Pool and slots ----

// 0, or 1 when fewer than `count` entries are free (none are then taken).
int16_t TakePoolEntries(int count, int16_t* numbers);
void GivePoolEntries(int count, const int16_t* numbers);
void ReverseBytes(void* buffer, size_t n);

// The slot of a handle of that kind, or null when the handle is outside
// 0..63 or its slot is not open.
UserSlot* OpenUserSlot(int16_t handle);
MessageSlot* OpenMessageSlot(int16_t handle);
FileSlot* OpenFileSlot(int16_t handle);

// The lowest slot that is not open, or -1.
template <typename Slot>
int FreeSlot(const Slot (&slots)[kSlotsPerKind]) {
  for (int i = 0; i < kSlotsPerKind; ++i) {
    if (!slots[i].open) return i;
  }
  return -1;
}

// ---- Open and close ----

// The directory part of a database file name: the caller's path with "/"
// appended when it does not end in "/"; nothing for a null or empty path.
std::string DirectoryPart(const char* dir);

// One keyed file of a database, for the open shape.
struct KeyedFilePlan {
  std::string name;
  bool index = false;
  uint16_t length = 0;  // record length (data file) or key length (index)
  bool duplicates = false;
  uint16_t extension = 0;
  uint16_t open_mode = keyfile::kModeShared;
};

// Takes the pool entries of a database, sets *handle to 0, and opens (or,
// when allowed and the data file is missing, creates) its keyed files:
// plans[0] is the data file, the indexes follow; numbers has one entry per
// tag, the reserved ones beyond the plans are tagged but never opened. On
// failure every file it opened is closed again and the entries are given
// back.
int16_t OpenKeyedFiles(std::span<const KeyedFilePlan> plans, std::span<const uint16_t> tags,
                       bool create, int16_t* numbers, int16_t* handle);

// Gives the entries back, then closes each non-zero keyed-file number.
void CloseKeyedFiles(std::span<int16_t> numbers);

// Size of the buffers that receive a found key (the longest key is 60 bytes).
constexpr size_t kFoundKeySize = 60;

// The result of a lookup that returned position 0: the keyed-file layer's
// error code, or kStoreNotFound when the key simply is not there.
inline int16_t NothingFoundResult() {
  const int16_t error = keyfile::ErrorCode();
  return error != keyfile::kNoError ? error : int16_t{kStoreNotFound};
}

// ---- Locks ----

// For tests: the store semaphore's wait limit (5000 ms) and the pause between
// lock attempts (1 ms).
void SetStoreWaitLimit(int32_t milliseconds);
void SetLockPause(std::chrono::microseconds pause);
// The data file's header lock (retried like every header lock), held while a
// database is created.
int16_t LockForCreation(int16_t data_file);
void UnlockAfterCreation(int16_t data_file);

// A database's add lock, held across processes from choosing a new record's
// number to its last key (and by counts, so that they see no add half
// done). Retried like every header lock; 0 or kErrRecordLock.
int16_t LockAdds(int16_t index_file);
void UnlockAdds(int16_t index_file);

class AddLock {
 public:
  explicit AddLock(int16_t index_file) : file_(index_file), rc_(LockAdds(index_file)) {}
  ~AddLock() {
    if (rc_ == keyfile::kNoError) UnlockAdds(file_);
  }
  AddLock(const AddLock&) = delete;
  AddLock& operator=(const AddLock&) = delete;
  int16_t Result() const { return rc_; }

 private:
  int16_t file_;
  int16_t rc_;
};

// Installs the lock-file protocol as the keyed-file layer's lock hooks.
void InstallLockHooks();

// ---- Change counters (change_counters.cc) ----

// Gives the keyed-file layer the counter words in "dlock" for the files it
// opens from now on, once MapChangeCounters has mapped them.
void InstallChangeCounters();
// Maps the counter words (once per process; retried while it fails). Called
// as a database opens, under the store semaphore.
void MapChangeCounters();

}  // namespace recstore
