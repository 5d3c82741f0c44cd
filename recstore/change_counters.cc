// The shared change counters of the keyed files (keyfile/cache.h): one
// 64-bit word per lock tag in the lock file "dlock", mapped shared by every
// process that opens a database.
//
// "dlock" is a keyed-file data file whose records RECSTORE never reads or
// writes; its header stays as created. The words lie at kCounterArea, well
// beyond the header and its first records, and the file is extended (never
// shrunk) to hold them when the first database of a process opens. A file
// gets the same tag in every process, so the same word; a tag of 2048 or
// more shares the word of its tag modulo 2048 (a shared word only makes its
// files read afresh more often). A process that cannot map the words keeps
// validating its caches by the files' status.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"

namespace recstore {
namespace {

constexpr off_t kCounterArea = 64 * 1024;
constexpr size_t kCounterTags = 2048;
constexpr size_t kCounterBytes = kCounterTags * sizeof(uint64_t);

uint64_t* counters = nullptr;

// Maps the counter words, extending "dlock" first when it is too short.
uint64_t* MapCounters(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return nullptr;
  const off_t end = kCounterArea + static_cast<off_t>(kCounterBytes);
  if (st.st_size < end && ftruncate(fd, end) != 0) return nullptr;
  void* p = mmap(nullptr, kCounterBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kCounterArea);
  return p == MAP_FAILED ? nullptr : static_cast<uint64_t*>(p);
}

uint64_t* CounterOf(int16_t file) {
  if (counters == nullptr || file <= kLockFileNumber || file >= kPoolEntries) return nullptr;
  return &counters[Store().pool[file].tag % kCounterTags];
}

}  // namespace

void MapChangeCounters() {
  if (counters != nullptr) return;
  const int fd = keyfile::FileDescriptor(kLockFileNumber);
  if (fd >= 0) counters = MapCounters(fd);
}

void InstallChangeCounters() { keyfile::SetChangeCounterSource(CounterOf); }

}  // namespace recstore
