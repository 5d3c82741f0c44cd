// The file I/O funnel and the durability modes.
//
//   System calls   DefaultCalls, SetCalls
//   Store files    the logged files and their record names
//   Files          Open, MakeTemp, NameStoreFile, Close, Read, Write, Append,
//                  Truncate
//   Durability     NoteWrite, Barrier, SyncDirectoryOf, AttachLog, Operation,
//                  TakeTicket, WaitDurable
#include "recstore/keyfile/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "recstore/keyfile/redo_log.h"

namespace keyfile::io {
namespace {

// ---- Default system calls ----

int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SysMakeTemp(char* name_template, int flags) { return ::mkostemp(name_template, flags); }
int SysClose(int fd) { return ::close(fd); }
ssize_t SysPread(int fd, void* b, size_t n, off_t at) { return ::pread(fd, b, n, at); }
ssize_t SysPwrite(int fd, const void* b, size_t n, off_t at) { return ::pwrite(fd, b, n, at); }

// O_APPEND places the write at the end atomically; the offset after it, less
// the bytes written, is where they start.
ssize_t SysAppend(int fd, const void* b, size_t n, off_t* at) {
  const ssize_t written = ::write(fd, b, n);
  if (written <= 0) return written;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) return -1;
  *at = end - written;
  return written;
}

int SysTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SysSync(int fd) { return ::fdatasync(fd); }

int SysSyncDirectory(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}

Calls& ActiveCalls() {
  static Calls calls = DefaultCalls();
  return calls;
}

// ---- Group commit ----

// Files written since their last flush, and the batches of operations waiting
// for them. Writes join the open batch; a flusher takes the whole pending
// list, closing the batch, flushes it outside the mutex and marks it done.
struct Commit {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> pending;       // descriptors with unflushed writes
  bool written = false;           // writes noted since the last ticket
  uint64_t open_batch = 1;
  uint64_t synced_through = 0;    // every batch up to this one is on disk
  bool flushing = false;
  std::map<uint64_t, int> failed;  // batch -> errno of its failed flush
};

Commit& TheCommit() {
  static Commit commit;
  return commit;
}

std::atomic<int16_t> sync_mode{static_cast<int16_t>(SyncMode::kNormal)};

bool Durable() { return CurrentSyncMode() != SyncMode::kOff; }

// ---- Store files ----

// The files whose writes are logged: descriptor -> the name and inode the
// records give.
struct StoreFile {
  std::string name;
  uint64_t inode = 0;
};

struct StoreFiles {
  std::mutex mutex;
  std::map<int, StoreFile> files;
};

StoreFiles& TheStoreFiles() {
  static StoreFiles files;
  return files;
}

void AddStoreFile(int fd, const char* path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  StoreFile file{redo::RecordName(path), static_cast<uint64_t>(st.st_ino)};
  StoreFiles& t = TheStoreFiles();
  std::lock_guard lock(t.mutex);
  t.files[fd] = std::move(file);
}

void DropStoreFile(int fd) {
  StoreFiles& t = TheStoreFiles();
  std::lock_guard lock(t.mutex);
  t.files.erase(fd);
}

// True when writes to `fd` go to the log now; *file receives its entry.
bool Logged(int fd, StoreFile* file) {
  if (!Durable() || !redo::Attached()) return false;
  StoreFiles& t = TheStoreFiles();
  std::lock_guard lock(t.mutex);
  const auto it = t.files.find(fd);
  if (it == t.files.end()) return false;
  file->name.assign(it->second.name);  // reuses the caller's buffer
  file->inode = it->second.inode;
  return true;
}

// Operations of this thread in progress; a logged write outside one holds
// the log for itself.
thread_local int operation_depth = 0;

class LoneWriteHold {
 public:
  LoneWriteHold() : holds_(operation_depth == 0) {
    if (holds_) redo::Hold();
  }
  ~LoneWriteHold() {
    if (holds_) redo::Release();
  }
  LoneWriteHold(const LoneWriteHold&) = delete;
  LoneWriteHold& operator=(const LoneWriteHold&) = delete;

 private:
  bool holds_;
};

thread_local StoreFile logged_file;  // the entry of the file being written

void NoteWrite(int fd) {
  if (!Durable()) return;
  Commit& c = TheCommit();
  std::lock_guard lock(c.mutex);
  c.written = true;
  if (std::find(c.pending.begin(), c.pending.end(), fd) == c.pending.end()) {
    c.pending.push_back(fd);
  }
}

// Flushes a batch's files at once: the calling thread and a few helper
// threads each take files from the list, so that their flushes overlap (one
// journal commit and one disk-cache flush can serve several of them; one
// after the other, each pays its own). The helpers start at the first batch
// of more than one file; one batch is flushed at a time.
class ParallelFlush {
 public:
  // 0, or the errno of the first flush that failed.
  int All(std::span<const int> files) {
    if (files.size() == 1) return FlushOne(files[0]);
    std::unique_lock lock(mutex_);
    while (helpers_.size() < kHelpers && helpers_.size() + 1 < files.size()) {
      helpers_.emplace_back([this](std::stop_token stop) { Help(stop); });
    }
    files_ = files;
    next_ = 0;
    finished_ = 0;
    error_ = 0;
    work_.notify_all();
    TakeFiles(lock);
    all_done_.wait(lock, [&] { return finished_ == files_.size(); });
    files_ = {};
    return error_;
  }

 private:
  static constexpr size_t kHelpers = 3;

  static int FlushOne(int fd) {
    if (ActiveCalls().sync(fd) == 0) return 0;
    return errno != 0 ? errno : EIO;
  }

  // Flushes files of the list until none is left to take; the lock is held
  // on entry and on return, not during a flush.
  void TakeFiles(std::unique_lock<std::mutex>& lock) {
    while (next_ < files_.size()) {
      const int fd = files_[next_++];
      lock.unlock();
      const int error = FlushOne(fd);
      lock.lock();
      if (error != 0 && error_ == 0) error_ = error;
      if (++finished_ == files_.size()) all_done_.notify_all();
    }
  }

  void Help(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (work_.wait(lock, stop, [&] { return next_ < files_.size(); })) TakeFiles(lock);
  }

  std::mutex mutex_;
  std::condition_variable_any work_;
  std::condition_variable all_done_;
  std::span<const int> files_;
  size_t next_ = 0;
  size_t finished_ = 0;
  int error_ = 0;
  std::vector<std::jthread> helpers_;  // declared last: stopped and joined first
};

ParallelFlush& TheFlush() {
  static ParallelFlush flush;
  return flush;
}

// Flushes one batch; called with the mutex held and no flush running.
void FlushBatch(Commit& c, std::unique_lock<std::mutex>& lock) {
  c.flushing = true;
  const uint64_t batch = c.open_batch++;
  std::vector<int> files;
  files.swap(c.pending);
  lock.unlock();
  const int error = files.empty() ? 0 : TheFlush().All(files);
  lock.lock();
  if (error != 0) c.failed[batch] = error;
  c.synced_through = batch;
  c.flushing = false;
  c.done.notify_all();
}

std::string DirectoryOf(const char* path) {
  const std::string p = path;
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

Calls DefaultCalls() {
  return {SysOpen,   SysMakeTemp, SysClose, SysPread,         SysPwrite,
          SysAppend, SysTruncate, SysSync,  SysSyncDirectory};
}

Calls SetCalls(const Calls& calls) {
  const Calls before = ActiveCalls();
  ActiveCalls() = calls;
  return before;
}

const Calls& CurrentCalls() { return ActiveCalls(); }

int FlushFiles(std::span<const int> fds) { return fds.empty() ? 0 : TheFlush().All(fds); }

void SetSyncMode(SyncMode mode) { sync_mode = static_cast<int16_t>(mode); }
SyncMode CurrentSyncMode() { return static_cast<SyncMode>(sync_mode.load()); }

// ---- Files ----

namespace {

int OpenOrCreate(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) == 0) return ActiveCalls().open(path, flags, mode);
  // Open what exists; otherwise create it, knowing that this call made it.
  for (;;) {
    int fd = ActiveCalls().open(path, flags & ~(O_CREAT | O_EXCL), mode);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ActiveCalls().open(path, flags | O_EXCL, mode);
    if (fd >= 0) {
      SyncDirectoryOf(path);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  const int fd = OpenOrCreate(path, flags, mode);
  if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY) AddStoreFile(fd, path);
  return fd;
}

void NameStoreFile(int fd, const char* path) { AddStoreFile(fd, path); }

int MakeTemp(std::string& name_template, int flags) {
  return ActiveCalls().make_temp(name_template.data(), flags);
}

int Close(int fd) {
  DropStoreFile(fd);
  {
    Commit& c = TheCommit();
    std::unique_lock lock(c.mutex);
    c.done.wait(lock, [&] { return !c.flushing; });  // a flush may hold this descriptor
    const auto it = std::find(c.pending.begin(), c.pending.end(), fd);
    if (it != c.pending.end()) {
      c.pending.erase(it);
      ActiveCalls().sync(fd);
    }
  }
  return ActiveCalls().close(fd);
}

int Read(int fd, uint64_t at, void* buffer, size_t length, size_t* done) {
  auto* p = static_cast<uint8_t*>(buffer);
  *done = 0;
  while (*done < length) {
    const ssize_t n = ActiveCalls().pread(fd, p + *done, length - *done,
                                          static_cast<off_t>(at + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

int WriteInPlace(int fd, uint64_t at, const uint8_t* p, size_t length, bool note) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ActiveCalls().pwrite(fd, p + done, length - done,
                                           static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      if (done > 0 && note) NoteWrite(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (note) NoteWrite(fd);
  return 0;
}

}  // namespace

int Write(int fd, uint64_t at, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (Logged(fd, &logged_file)) {
    // The record first, then the write in place: both under the caller's
    // lock of that place, and under a hold against a checkpoint.
    const LoneWriteHold hold;
    if (redo::Append(redo::Kind::kWrite, logged_file.name, logged_file.inode, at,
                     {p, length}) != 0) {
      return -1;
    }
    NoteWrite(redo::Descriptor());
    return WriteInPlace(fd, at, p, length, false);
  }
  return WriteInPlace(fd, at, p, length, true);
}


// Where O_APPEND puts the bytes is known only after the write, so an
// append's record follows it, in the same call: the bytes land past every
// earlier write of the file, and the text files' appends and truncations are
// made under their database's add lock, so no write to those bytes can come
// between the append and its record.
int64_t Append(int fd, const void* buffer, size_t length) {
  const bool logged = Logged(fd, &logged_file);
  const LoneWriteHold hold;
  off_t at = 0;
  ssize_t n;
  do {
    n = ActiveCalls().append(fd, buffer, length, &at);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    if (!logged) {
      NoteWrite(fd);
    } else if (redo::Append(redo::Kind::kWrite, logged_file.name, logged_file.inode,
                            static_cast<uint64_t>(at),
                            {static_cast<const uint8_t*>(buffer), static_cast<size_t>(n)}) != 0) {
      return -1;
    } else {
      NoteWrite(redo::Descriptor());
    }
  }
  if (n != static_cast<ssize_t>(length)) {
    if (n >= 0) errno = 0;
    return -1;
  }
  return static_cast<int64_t>(at);
}

int Truncate(int fd, uint64_t length) {
  if (Logged(fd, &logged_file)) {
    const LoneWriteHold hold;
    if (redo::Append(redo::Kind::kTruncate, logged_file.name, logged_file.inode, length, {}) != 0) {
      return -1;
    }
    NoteWrite(redo::Descriptor());
    return ActiveCalls().truncate(fd, static_cast<off_t>(length));
  }
  const int rc = ActiveCalls().truncate(fd, static_cast<off_t>(length));
  if (rc == 0) NoteWrite(fd);
  return rc;
}

// ---- Durability ----

// A logged file's writes are ordered by their records: flushing the log
// puts every record so far on disk before anything written after.
int Barrier(int fd) {
  if (!Durable()) return 0;
  const int target = Logged(fd, &logged_file) ? redo::Descriptor() : fd;
  return ActiveCalls().sync(target) == 0 ? 0 : errno;
}

int AttachLog(const char* lock_path) {
  return redo::Attach(lock_path, true);
}

void DetachLog() { redo::Detach(); }

Operation::Operation() : holds_(Durable() && redo::Attached()) {
  if (!holds_) return;
  redo::PassGate();  // nothing is held yet: a checkpoint may run first
  redo::Hold();
  ++operation_depth;
}

Operation::~Operation() {
  if (!holds_) return;
  --operation_depth;
  redo::Release();
  redo::CheckpointIfDue();
}

int SyncDirectoryOf(const char* path) {
  if (CurrentSyncMode() != SyncMode::kFull) return 0;
  const std::string dir = DirectoryOf(path);
  return ActiveCalls().sync_directory(dir.c_str()) == 0 ? 0 : errno;
}

uint64_t TakeTicket() {
  if (!Durable()) return 0;
  Commit& c = TheCommit();
  std::lock_guard lock(c.mutex);
  if (!c.written) return 0;
  c.written = false;
  return c.open_batch;
}

int WaitDurable(uint64_t ticket) {
  if (ticket == 0) return 0;
  Commit& c = TheCommit();
  std::unique_lock lock(c.mutex);
  while (c.synced_through < ticket) {
    if (c.flushing) {
      c.done.wait(lock);
    } else {
      FlushBatch(c, lock);
    }
  }
  const auto it = c.failed.find(ticket);
  return it == c.failed.end() ? 0 : it->second;
}

}  // namespace keyfile::io
