// Records of fixed-length data files: allocation, reads, writes, locks, count.
#include <cstring>

#include "recstore/keyfile/files.h"

namespace keyfile {
namespace {

constexpr uint8_t kFreedMark = 0xFF;
constexpr int16_t kLockForUpdate = 3;
constexpr int16_t kFreeLock = 0;

uint32_t RecordNumber(const OpenFile& f, uint32_t position) {
  return position / f.shape.RecordLength;
}

int16_t LockRecord(int16_t file, const OpenFile& f, uint32_t position) {
  if (!f.Locked() || Hooks().LockRecord == nullptr) return kNoError;
  return Hooks().LockRecord(file, position, RecordNumber(f, position));
}

int16_t UnlockRecord(int16_t file, const OpenFile& f, uint32_t position) {
  if (!f.Locked() || Hooks().UnlockRecord == nullptr) return kNoError;
  return Hooks().UnlockRecord(file, position, RecordNumber(f, position));
}

// 0 when `position` is where a record of `f` may lie.
int16_t CheckPosition(const OpenFile& f, uint32_t position) {
  if (position == 0) return kErrZeroPosition;
  const uint32_t area = f.shape.HeaderArea;
  if (position < area || (position - area) % f.shape.RecordLength != 0) return kErrBadPosition;
  return kNoError;
}

// Takes the position of the most recently freed record off the free chain.
int16_t TakeFreed(const OpenFile& f, HeaderImage& h, uint32_t* position) {
  uint8_t link[5];
  if (int16_t rc = ReadAt(f, h.FreeChain, link, sizeof link); rc != kNoError) return rc;
  if (link[0] != kFreedMark) return kErrFreeChain;
  *position = h.FreeChain;
  std::memcpy(&h.FreeChain, link + 1, 4);
  return kNoError;
}

// Steps 2-4 of an allocation on a header read under its lock.
int16_t Allocate(const OpenFile& f, HeaderImage& h, uint32_t* position) {
  h.SerialCounter += 1;
  h.ActiveRecords += 1;
  if (h.FreeChain != 0) return TakeFreed(f, h, position);
  Allocation a;
  if (int16_t rc = AllocateAtEnd(h, f.shape.RecordLength, &a); rc != kNoError) return rc;
  *position = a.position;
  if (a.grow_from != 0 && WriteZeros(f, a.grow_from, a.grow_to) != kNoError) {
    h.PhysicalEnd = h.LogicalEnd;
  }
  return kNoError;
}

// The header under its lock: the one this process kept when the file's change
// counter says it is current, else read from the file and kept.
int16_t LoadHeader(OpenFile& f, HeaderImage* h) {
  if (const HeaderImage* kept = f.data_header.Current(f.change_counter)) {
    *h = *kept;
    return kNoError;
  }
  f.data_header.valid = false;
  if (int16_t rc = ReadHeader(f, h); rc != kNoError) return rc;
  if (f.change_counter != nullptr) {
    f.data_header = {true, CounterValue(f.change_counter), *h};
  }
  return kNoError;
}

// Under the header's lock, before the first write of the header or the
// space it describes: other processes' kept headers are stale from now on.
void BeforeHeaderChange(OpenFile& f) {
  f.data_header.valid = false;
  if (f.change_counter != nullptr) f.data_header.at = AdvanceCounter(f.change_counter);
}

// After the header `h` was written: it is the file's header at the counter's
// value set before.
void HeaderWritten(OpenFile& f, const HeaderImage& h) {
  if (f.change_counter == nullptr) return;
  f.data_header.header = h;
  f.data_header.valid = true;
}

}  // namespace

uint32_t KFNEWREC(int16_t file) {
  OpenFile* f = LookupKind(file, kDataFile);
  if (f == nullptr) return 0;
  if (int16_t rc = LockRecord(file, *f, 0); rc != kNoError) return FailPosition(rc);
  HeaderImage h;
  uint32_t position = 0;
  int16_t rc = LoadHeader(*f, &h);
  if (rc == kNoError) {
    BeforeHeaderChange(*f);
    rc = Allocate(*f, h, &position);
  }
  if (rc == kNoError) rc = LockRecord(file, *f, position);
  if (rc == kNoError) {
    // The header goes out only after the record's space exists; a process
    // killed before this write allocated nothing.
    rc = WriteHeader(*f, h);
    if (rc == kNoError) HeaderWritten(*f, h);
    if (rc != kNoError) UnlockRecord(file, *f, position);
  }
  UnlockRecord(file, *f, 0);
  if (rc != kNoError) return FailPosition(rc);
  Succeed();
  return position;
}

int16_t KFREADREC(int16_t file, uint32_t position, void* buffer) {
  OpenFile* f = LookupKind(file, kDataFile);
  if (f == nullptr) return ErrorCode();
  if (int16_t rc = CheckPosition(*f, position); rc != kNoError) return Fail(rc);
  if (int16_t rc = ReadAt(*f, position, buffer, f->shape.RecordLength); rc != kNoError) {
    return Fail(rc);
  }
  return Succeed();
}

int16_t KFWRITEREC(int16_t file, uint32_t position, const void* buffer) {
  OpenFile* f = LookupKind(file, kDataFile);
  if (f == nullptr) return ErrorCode();
  if (int16_t rc = CheckPosition(*f, position); rc != kNoError) return Fail(rc);
  if (int16_t rc = WriteAt(*f, position, buffer, f->shape.RecordLength); rc != kNoError) {
    return Fail(rc);
  }
  return Succeed();
}

int16_t KFLOCKREC(int16_t file, int16_t mode, uint32_t position) {
  OpenFile* f = LookupKind(file, kDataFile);
  if (f == nullptr) return ErrorCode();
  // Position 0 is the header, whose lock belongs to allocations only.
  if (int16_t rc = CheckPosition(*f, position); rc != kNoError) return Fail(rc);
  int16_t rc = kNoError;
  if (mode == kLockForUpdate) {
    rc = LockRecord(file, *f, position);
  } else if (mode == kFreeLock) {
    rc = UnlockRecord(file, *f, position);
  }
  return rc == kNoError ? Succeed() : Fail(rc);
}

int16_t KFRETRACTREC(int16_t file, uint32_t position) {
  OpenFile* f = LookupKind(file, kDataFile);
  if (f == nullptr) return ErrorCode();
  if (int16_t rc = CheckPosition(*f, position); rc != kNoError) return Fail(rc);
  if (int16_t rc = LockRecord(file, *f, 0); rc != kNoError) return Fail(rc);
  const uint32_t length = f->shape.RecordLength;
  HeaderImage h;
  int16_t rc = LoadHeader(*f, &h);
  if (rc == kNoError && (h.FreeChain != 0 || h.LogicalEnd != position + length - 1)) {
    rc = kErrBadPosition;
  }
  if (rc == kNoError) {
    BeforeHeaderChange(*f);
    rc = WriteZeros(*f, position, position + length - 1);
  }
  if (rc == kNoError) {
    h.LogicalEnd -= length;
    h.SerialCounter -= 1;
    h.ActiveRecords -= 1;
    rc = WriteHeader(*f, h);
    if (rc == kNoError) HeaderWritten(*f, h);
  }
  UnlockRecord(file, *f, 0);
  return rc == kNoError ? Succeed() : Fail(rc);
}

int32_t KFCOUNT(int16_t file) {
  OpenFile* f = LookupKind(file, kDataFile);
  if (f == nullptr) return 0;
  // A kept header is current while the counter has not moved: a writer
  // advances it before it writes anything.
  if (const HeaderImage* kept = f->data_header.Current(f->change_counter)) {
    Succeed();
    return static_cast<int32_t>(kept->ActiveRecords);
  }
  HeaderImage h;
  if (int16_t rc = ReadHeader(*f, &h); rc != kNoError) {
    Fail(rc);
    return 0;
  }
  Succeed();
  return static_cast<int32_t>(h.ActiveRecords);
}

}  // namespace keyfile
