// The store frame: UDBINIT, the store semaphore, the handle pool and the
// slots, and the open and close shapes of a database's keyed files.
//
//   Open shape      OpenAll, CreateAll (creating a missing database)
//   Store state     Store, EnterStore, LeaveStore
//   Pool and slots  TakePoolEntries, GivePoolEntries, Open*Slot
//   Open and close  DirectoryPart, OpenKeyedFiles, CloseKeyedFiles
//   UDBINIT         the pool, the lock hooks and the lock file "dlock"
//   RSSYNCMODE      the durability mode of the keyed-file layer's I/O
#include "recstore/frame.h"

#include <unistd.h>

#include <cstdio>

#include "platform/errors.h"
#include "platform/sem.h"
#include "recstore.h"
#include "recstore/keyfile/keyfile.h"

namespace recstore {
namespace {

constexpr const char* kLockFileName = "dlock";
constexpr uint16_t kLockFileRecordLength = 128;
constexpr uint16_t kLockFileCreateMode = 3;
constexpr int16_t kIndexBuffers = 6;
constexpr int16_t kNodeSectors = 4;  // 512-byte index nodes
constexpr int32_t kStoreWaitMs = 5000;

alignas(4) Sem32 store_sem{};  // clear at load; the futex word must lie inside it
int32_t store_wait_ms = kStoreWaitMs;

uint16_t CurrentOwner() {
  const uint16_t pid = static_cast<uint16_t>(getpid());
  return pid != 0 ? pid : 1;  // 0 means free
}

// Closes whichever of the database's keyed files are open.
void CloseOpened(std::span<const int16_t> numbers) {
  for (int16_t n : numbers) {
    if (keyfile::FileDescriptor(n) >= 0) keyfile::KFCLOSE(n, 0);
  }
}

int16_t OpenAll(std::span<const KeyedFilePlan> plans, const int16_t* numbers) {
  for (size_t i = 0; i < plans.size(); ++i) {
    const int16_t rc = keyfile::KFOPEN(numbers[i], plans[i].name.c_str(), plans[i].open_mode);
    if (rc != kStoreOk) return rc;
  }
  return kStoreOk;
}

int16_t Create(const KeyedFilePlan& s, int16_t number) {
  return s.index ? keyfile::KFCREATEIDX(number, s.name.c_str(), static_cast<int16_t>(s.length), 0,
                                        s.duplicates ? 1 : 0, 0, s.extension, keyfile::kModeShared)
                 : keyfile::KFCREATEDAT(number, s.name.c_str(), s.length, s.extension,
                                        keyfile::kModeShared);
}

// Creates a database whose data file is missing. Processes creating the same
// database take turns through the data file's header lock; the one that comes
// second finds the files made and opens them. Index files left without their
// data file are stale and replaced. The data file is made last: once it
// exists, so do its indexes.
int16_t CreateAll(std::span<const KeyedFilePlan> plans, const int16_t* numbers) {
  if (int16_t rc = LockForCreation(numbers[0]); rc != kStoreOk) return rc;
  int16_t rc = OpenAll(plans, numbers);
  if (rc == keyfile::kErrOpen && keyfile::FileDescriptor(numbers[0]) < 0) {
    CloseOpened(std::span<const int16_t>(numbers, plans.size()));
    rc = kStoreOk;
    for (size_t i = 1; i < plans.size() && rc == kStoreOk; ++i) {
      unlink(plans[i].name.c_str());
      rc = Create(plans[i], numbers[i]);
    }
    if (rc == kStoreOk) rc = Create(plans[0], numbers[0]);
  }
  UnlockAfterCreation(numbers[0]);
  return rc;
}

}  // namespace

StoreState& Store() {
  static StoreState state;
  return state;
}

void SetStoreWaitLimit(int32_t milliseconds) { store_wait_ms = milliseconds; }

void EnterStore() {
  if (platform::SemRequest(&store_sem, store_wait_ms) != platform::kNoError) {
    platform::SemClear(&store_sem);
  }
}

void LeaveStore() { platform::SemClear(&store_sem); }

int16_t TakePoolEntries(int count, int16_t* numbers) {
  StoreState& s = Store();
  int taken = 0;
  for (int i = 0; i < s.pool_size && taken < count; ++i) {
    if (s.pool[i].owner == 0) {
      s.pool[i].owner = CurrentOwner();
      numbers[taken++] = static_cast<int16_t>(i);
    }
  }
  if (taken < count) {
    GivePoolEntries(taken, numbers);
    return kStoreFailed;
  }
  return kStoreOk;
}

void GivePoolEntries(int count, const int16_t* numbers) {
  StoreState& s = Store();
  for (int i = 0; i < count; ++i) {
    if (numbers[i] > 0 && numbers[i] < kPoolEntries) s.pool[numbers[i]] = PoolEntry{};
  }
}

void ReverseBytes(void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}

UserSlot* OpenUserSlot(int16_t handle) {
  if (handle < 0 || handle >= kSlotsPerKind || !Store().users[handle].open) return nullptr;
  return &Store().users[handle];
}

MessageSlot* OpenMessageSlot(int16_t handle) {
  if (handle < 0 || handle >= kSlotsPerKind || !Store().messages[handle].open) return nullptr;
  return &Store().messages[handle];
}

FileSlot* OpenFileSlot(int16_t handle) {
  if (handle < 0 || handle >= kSlotsPerKind || !Store().files[handle].open) return nullptr;
  return &Store().files[handle];
}

std::string DirectoryPart(const char* dir) {
  if (dir == nullptr || dir[0] == '\0') return {};
  std::string d = dir;
  if (d.back() != '/') d += '/';
  return d;
}

int16_t OpenKeyedFiles(std::span<const KeyedFilePlan> plans, std::span<const uint16_t> tags,
                       bool create, int16_t* numbers, int16_t* handle) {
  const int count = static_cast<int>(tags.size());
  if (TakePoolEntries(count, numbers) != kStoreOk) return kStorePoolExhausted;
  MapChangeCounters();
  *handle = 0;
  for (int i = 0; i < count; ++i) Store().pool[numbers[i]].tag = tags[i];

  int16_t rc = OpenAll(plans, numbers);
  if (rc == keyfile::kErrOpen && create && keyfile::FileDescriptor(numbers[0]) < 0) {
    rc = CreateAll(plans, numbers);
  }
  if (rc != kStoreOk) {
    GivePoolEntries(count, numbers);
    CloseOpened(std::span<const int16_t>(numbers, plans.size()));
  }
  return rc;
}

void CloseKeyedFiles(std::span<int16_t> numbers) {
  GivePoolEntries(static_cast<int>(numbers.size()), numbers.data());
  for (int16_t& n : numbers) {
    if (n != 0) keyfile::KFCLOSE(n, 0);
    n = 0;
  }
}

}  // namespace recstore

using namespace recstore;

extern "C" int16_t UDBINIT(int16_t files) {
  StoreState& s = Store();
  if (s.pool_size != 0) return kStoreOk;
  for (auto& u : s.users) u = UserSlot{};
  for (auto& m : s.messages) m = MessageSlot{};
  for (auto& f : s.files) f = FileSlot{};
  for (auto& p : s.pool) p = PoolEntry{};

  const int n = files + 1;
  if (n > kPoolEntries) {
    std::printf("Error: handle pool size exceeded maximum\n");
    std::fflush(stdout);
    return kStoreFailed;
  }
  keyfile::KFINIT(kIndexBuffers, static_cast<int16_t>(n), kNodeSectors);
  InstallLockHooks();
  InstallChangeCounters();
  s.pool[kLockFileNumber].owner = 1;

  if (keyfile::FileDescriptor(kLockFileNumber) < 0) {  // a failed earlier UDBINIT may have opened it
    int16_t rc = keyfile::KFOPEN(kLockFileNumber, kLockFileName, keyfile::kModeShared);
    if (rc == keyfile::kErrOpen) {
      rc = keyfile::KFCREATEDAT(kLockFileNumber, kLockFileName, kLockFileRecordLength,
                                kLockFileRecordLength, kLockFileCreateMode);
    }
    if (rc != kStoreOk) {
      std::printf("\nError: Database lock file init error code %d\n", rc);
      std::fflush(stdout);
      return kStoreFailed;
    }
  }
  // The redo log beside the lock file; the store is recovered from it here
  // when no other process uses it.
  if (keyfile::io::AttachLog(kLockFileName) != 0) {
    std::printf("\nError: Database log init error\n");
    std::fflush(stdout);
    return kStoreFailed;
  }
  s.pool_size = static_cast<uint16_t>(n);
  return kStoreOk;
}

extern "C" int16_t RSSYNCMODE(int16_t mode) {
  if (mode != kSyncOff && mode != kSyncNormal && mode != kSyncFull) return kStoreFailed;
  keyfile::io::SetSyncMode(static_cast<keyfile::io::SyncMode>(mode));
  return kStoreOk;
}
