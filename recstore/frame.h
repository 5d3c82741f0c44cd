// The store frame shared by the three database kinds: the store semaphore,
// the handle pool with its lock tags, the tables of open databases and the
// open and close shapes. The result codes are the public ones (recstore.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "recstore.h"
#include "recstore/keyfile/keyfile.h"

namespace recstore {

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

// The store semaphore (waits at most the store wait limit, then clears it and
// goes on).
void EnterStore();
void LeaveStore();

class StoreGuard {
 public:
  StoreGuard() { EnterStore(); }
  ~StoreGuard() { LeaveStore(); }
  StoreGuard(const StoreGuard&) = delete;
  StoreGuard& operator=(const StoreGuard&) = delete;
};

// 0, or 1 when fewer than `count` entries are free (none are then taken).
int16_t TakePoolEntries(int count, int16_t* numbers);
void GivePoolEntries(int count, const int16_t* numbers);
void ReverseBytes(void* buffer, size_t n);

// The slot of a handle of that kind, or null when the handle is outside
// 0..63 or its slot is not open.
UserSlot* OpenUserSlot(int16_t handle);
MessageSlot* OpenMessageSlot(int16_t handle);
FileSlot* OpenFileSlot(int16_t handle);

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

// The lowest slot that is not open, or -1.
template <typename Slot>
int FreeSlot(const Slot (&slots)[kSlotsPerKind]) {
  for (int i = 0; i < kSlotsPerKind; ++i) {
    if (!slots[i].open) return i;
  }
  return -1;
}

// The result of a lookup that returned position 0: the keyed-file layer's
// error code, or kStoreNotFound when the key simply is not there.
inline int16_t NothingFoundResult() {
  const int16_t error = keyfile::ErrorCode();
  return error != keyfile::kNoError ? error : int16_t{kStoreNotFound};
}

// Size of the buffers that receive a found key (the longest key is 60 bytes).
constexpr size_t kFoundKeySize = 60;
// Gives the entries back, then closes each non-zero keyed-file number.
void CloseKeyedFiles(std::span<int16_t> numbers);

// A walk step on index_file (a WalkOp; another op is kStorePoolExhausted),
// then the record read from the data file (kStoreEndOfWalk past either end).
int16_t FindSequential(int16_t data, int16_t index_file, int16_t op, void* record);

// The find of a FindMode on an index; another mode finds nothing and leaves
// the layer's error code as it is.
uint32_t FindByModeOn(int16_t index, const uint8_t* key, int16_t mode);

// A body or description: `length` bytes at `offset` of a text file (nothing
// to do for length 0); 0 or an operating-system style error code.
int16_t ReadBody(int fd, int32_t offset, uint16_t length, void* buffer);

// Opens a side text file: read/write, created if missing, not inherited,
// written through (O_DSYNC). -1 on failure.
int OpenTextFile(const std::string& name);
void CloseTextFile(int fd);

// The name of one file of an area database: "<kind><area, 3 digits><suffix>"
// in the caller's directory ("mdb001a.idx").
std::string AreaFileName(const char* dir, const char* kind, int16_t area, const char* suffix);

// Opens a message or file area database into slots[slot]: its keyed files,
// then its side text file. Without the text file the slot stays open with its
// keyed files and pool entries, which closing the slot releases; the result
// is then kStoreTextFileFailed.
template <typename Slot>
int16_t OpenAreaSlot(Slot (&slots)[kSlotsPerKind], int slot, std::span<const KeyedFilePlan> plans,
                     std::span<const uint16_t> tags, bool create, const std::string& text_name,
                     int16_t* handle) {
  Slot& s = slots[slot];
  const int16_t rc = OpenKeyedFiles(plans, tags, create, s.files, handle);
  if (rc != kStoreOk) return rc;
  s.open = true;
  *handle = static_cast<int16_t>(slot);
  s.text_fd = OpenTextFile(text_name);
  return s.text_fd < 0 ? kStoreTextFileFailed : kStoreOk;
}

// Closes an open area slot: its keyed files, pool entries and text file.
template <typename Slot>
void CloseAreaSlot(Slot* s) {
  CloseKeyedFiles(s->files);
  CloseTextFile(s->text_fd);
  *s = Slot{};
}
// Appends a body in one write at the end of the file; its start offset or
// -1. Appends of several processes never overlap (O_APPEND).
int64_t AppendText(int fd, const void* text, size_t length);
// Reads `length` bytes at `offset`; 0 or an operating-system style error code.
int16_t ReadText(int fd, int32_t offset, void* buffer, size_t length);

// For tests: the store semaphore's wait limit (5000 ms) and the pause between
// lock attempts (1 ms).
void SetStoreWaitLimit(int32_t milliseconds);
void SetLockPause(std::chrono::microseconds pause);
// The data file's header lock (retried like every header lock), held while a
// database is created.
int16_t LockForCreation(int16_t data_file);
void UnlockAfterCreation(int16_t data_file);

// Installs the lock-file protocol as the keyed-file layer's lock hooks.
void InstallLockHooks();

}  // namespace recstore
