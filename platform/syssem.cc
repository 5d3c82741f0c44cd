/*
 * Keeps a Sem32 inside a 4096-byte POSIX shared-memory object, mapped shared and read-write, so
 * every process that opens the same derived name sees the same word. Create makes the object
 * exclusively, sizes it and maps it, then remembers the name so Close can unlink it. Open only
 * maps an object that already exists and never unlinks it. Request, Wait, Clear and Set hand the
 * mapped word to the Sem functions; with nothing mapped they return kErrInvalidHandle or do
 * nothing. A move passes the mapping, ownership and name to the target, so only one object closes
 * them.
 */
#include "platform/syssem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/sem.h"
#include "platform/shm.h"

namespace platform {
namespace {

// Both the object and its mapping have this size, and munmap in Close must use the same length.
constexpr size_t kObjectSize = 4096;

Sem32* MapObject(int fd) {
  void* p = mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<Sem32*>(p);
}

}  // namespace

SystemSem::~SystemSem() { Close(); }

// Members start default-initialised, so the Close that runs inside the assignment has nothing to
// release.
SystemSem::SystemSem(SystemSem&& other) noexcept { *this = std::move(other); }

SystemSem& SystemSem::operator=(SystemSem&& other) noexcept {
  if (this != &other) {
    Close();
    sem_ = other.sem_;
    owner_ = other.owner_;
    memcpy(name_, other.name_, sizeof name_);
    other.sem_ = nullptr;
    other.owner_ = false;
  }
  return *this;
}

uint16_t SystemSem::Create(std::string_view os_name) {
  Close();
  const std::string name = ShmObjectName(os_name);
  // name_ must hold the name and its terminating zero for the shm_unlink in Close, so a name that
  // does not fit is refused before anything is created.
  if (name.size() >= sizeof name_) return kErrInvalidParameter;
  // O_EXCL makes this fail when the name already exists, so only one process can own a given name.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFromErrno(errno);
  uint16_t rc = kNoError;
  if (ftruncate(fd, kObjectSize) != 0 || !(sem_ = MapObject(fd))) rc = ErrorFromErrno(errno);
  close(fd);
  if (rc != kNoError) {
    // The object was created by this call, so it is unlinked again to leave the name free.
    shm_unlink(name.c_str());
    return rc;
  }
  owner_ = true;
  memcpy(name_, name.c_str(), name.size() + 1);
  return kNoError;
}

uint16_t SystemSem::Open(std::string_view os_name) {
  Close();
  const std::string name = ShmObjectName(os_name);
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? kErrSemNotFound : ErrorFromErrno(errno);
  sem_ = MapObject(fd);
  // errno is saved first because close could overwrite it.
  int err = errno;
  close(fd);
  return sem_ ? kNoError : ErrorFromErrno(err);
}

void SystemSem::Close() {
  if (!sem_) return;
  munmap(sem_, kObjectSize);
  sem_ = nullptr;
  // Only the creator unlinks; processes that still have it mapped keep using it until they unmap.
  if (owner_) shm_unlink(name_);
  owner_ = false;
}

uint16_t SystemSem::Request(int32_t timeout_ms) {
  return sem_ ? SemRequest(sem_, timeout_ms) : kErrInvalidHandle;
}

uint16_t SystemSem::Wait(int32_t timeout_ms) {
  return sem_ ? SemWait(sem_, timeout_ms) : kErrInvalidHandle;
}

void SystemSem::Clear() {
  if (sem_) SemClear(sem_);
}

void SystemSem::Set() {
  if (sem_) SemSet(sem_);
}

}  // namespace platform
