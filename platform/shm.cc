/*
 * Maps named POSIX shared-memory objects at fixed addresses the caller chooses, and counts per
 * process how many creates and attaches hold each one. One process-wide table, keyed by the POSIX
 * object name and guarded by a single mutex, records each mapping's address, mapped size and
 * reference count. Create and attach add to the table, detach unmaps when the count reaches zero,
 * and unlink removes only the name. Each successful create or attach is paired with a detach.
 */
#include "platform/shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/errors.h"

namespace platform {
namespace {

struct Mapping {
  void* address;
  size_t size;
  int refs;
};

std::mutex g_mutex;
std::map<std::string, Mapping>& Mappings() {
  static std::map<std::string, Mapping> m;
  return m;
}

// Rounds up to a whole number of pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays
// 4096.
size_t PageRound(size_t n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

// Maps fd at exactly `address`, refusing to replace anything already there.
uint16_t MapAt(int fd, void* address, size_t size) {
  void* p = mmap(address, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
  if (p == MAP_FAILED) {
    // MAP_FIXED_NOREPLACE fails with EEXIST when any part of the range is already mapped.
    if (errno == EEXIST) return kErrInvalidAddress;
    return ErrorFromErrno(errno);
  }
  if (p != address) {  // an old kernel or valgrind may treat the flag as a hint
    munmap(p, size);
    return kErrInvalidAddress;
  }
  return kNoError;
}

}  // namespace

std::string ShmObjectName(std::string_view os_name) {
  std::string name = "/";
  if (const char* ns = getenv("BBS_SHM_NAMESPACE"); ns && *ns) {
    name += ns;
    name += '.';
  }
  while (!os_name.empty() && os_name.front() == '\\') os_name.remove_prefix(1);
  for (char c : os_name) name += (c == '\\' || c == '/') ? '.' : c;
  return name;
}

uint16_t SegmentCreate(std::string_view os_name, void* address, size_t size) {
  if (size == 0 || size > kMaxSegmentSize) return kErrInvalidParameter;
  const std::string name = ShmObjectName(os_name);
  std::lock_guard lock(g_mutex);
  // O_EXCL makes an existing name fail instead of being reused; the descriptor is closed once
  // mapped, and the mapping keeps the object reachable.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFromErrno(errno);
  const size_t mapped = PageRound(size);
  uint16_t rc = ftruncate(fd, static_cast<off_t>(mapped)) == 0 ? MapAt(fd, address, mapped)
                                                                : ErrorFromErrno(errno);
  close(fd);
  if (rc != kNoError) {
    // A failed resize or map removes the name again, so a failed create leaves no object behind.
    shm_unlink(name.c_str());
    return rc;
  }
  // The page-rounded size is recorded; it is also the object's size, which later attaches read
  // with fstat.
  Mappings()[name] = Mapping{address, mapped, 1};
  return kNoError;
}

uint16_t SegmentAttach(std::string_view os_name, void* address, size_t* size_out) {
  const std::string name = ShmObjectName(os_name);
  std::lock_guard lock(g_mutex);
  if (auto it = Mappings().find(name); it != Mappings().end()) {
    // A second attach in this process reuses the existing mapping, so it must ask for the same
    // address.
    if (it->second.address != address) return kErrInvalidAddress;
    ++it->second.refs;
    if (size_out) *size_out = it->second.size;
    return kNoError;
  }
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat st;
  uint16_t rc = kNoError;
  if (fstat(fd, &st) != 0) {
    rc = ErrorFromErrno(errno);
  } else if (st.st_size <= 0 || static_cast<size_t>(st.st_size) > kMaxSegmentSize) {
    rc = kErrInvalidParameter;
  } else {
    rc = MapAt(fd, address, static_cast<size_t>(st.st_size));
  }
  close(fd);
  if (rc != kNoError) return rc;
  Mappings()[name] = Mapping{address, static_cast<size_t>(st.st_size), 1};
  if (size_out) *size_out = static_cast<size_t>(st.st_size);
  return kNoError;
}

bool SegmentMappedAt(const void* address, size_t* size_out) {
  std::lock_guard lock(g_mutex);
  // Only a segment's start address matches; an address inside a segment gives false.
  for (const auto& [name, m] : Mappings()) {
    if (m.address != address) continue;
    if (size_out) *size_out = m.size;
    return true;
  }
  return false;
}

void SegmentDetach(std::string_view os_name) {
  const std::string name = ShmObjectName(os_name);
  std::lock_guard lock(g_mutex);
  auto it = Mappings().find(name);
  if (it == Mappings().end()) return;
  // The mapping stays until every create and attach has been detached; the name itself stays until
  // SegmentUnlink.
  if (--it->second.refs > 0) return;
  munmap(it->second.address, it->second.size);
  Mappings().erase(it);
}

void SegmentUnlink(std::string_view os_name) { shm_unlink(ShmObjectName(os_name).c_str()); }

}  // namespace platform
