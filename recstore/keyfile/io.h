// The store's file I/O funnel: every open, read, write, append, truncate,
// close and flush of the keyed files and the side text files goes through
// here, so that
//   - the durability mode decides what is flushed and when, and
//   - a test can replace the system calls (record writes and flushes, fail
//     one of them) through SetCalls.
//
// Durability. With the mode not off and the store's redo log attached
// (AttachLog, at UDBINIT), every write to a store file (one opened through
// Open, or named by NameStoreFile) is first recorded in the log
// (redo_log.h), and what must reach the disk is the log: one file however
// many an operation wrote. Without a log (or for a private file, such as a
// temporary auxiliary index) the file written is noted instead. An
// operation that must be durable takes a ticket when it has finished writing
// (still under the store semaphore) and waits on it after leaving the
// semaphore: one waiting thread flushes the log and every noted file once
// (fdatasync) for all operations that wrote up to then, the others wait for
// it (group commit). An Operation spans it, from before the store semaphore
// to after the wait: it holds the log against a checkpoint (and may wait for
// one to finish), and checkpoints when the log has grown past its size.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace keyfile::io {

// The system calls behind the funnel. Each returns what the system call of
// the same name returns and sets errno.
struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*make_temp)(char* name_template, int flags);  // mkostemp
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, size_t length, off_t at);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t length, off_t at);
  // One write at the end of a file opened O_APPEND; *at receives where the
  // bytes start.
  ssize_t (*append)(int fd, const void* buffer, size_t length, off_t* at);
  int (*truncate)(int fd, off_t length);
  int (*sync)(int fd);                     // fdatasync
  int (*sync_directory)(const char* path); // fsync of a directory
};

Calls DefaultCalls();
// Replaces the calls; returns the ones in use before.
Calls SetCalls(const Calls& calls);
const Calls& CurrentCalls();

enum class SyncMode : int16_t { kOff = 0, kNormal = 1, kFull = 2 };
void SetSyncMode(SyncMode mode);
SyncMode CurrentSyncMode();

// ---- Files ----

// open(2) through the funnel; the descriptor or -1 with errno set. With
// O_CREAT, a file that did not exist before is made durable in its directory
// when the mode is full.
int Open(const char* path, int flags, mode_t mode = 0);
// mkostemp through the funnel.
int MakeTemp(std::string& name_template, int flags);
// A file created under a private name and then linked to `path` becomes a
// store file: its writes are logged from here on.
void NameStoreFile(int fd, const char* path);
// Flushes the file first when it has unflushed writes.
int Close(int fd);

// Reads up to `length` bytes at `at`, stopping early only at the end of the
// file; *done receives the count. 0, or -1 with errno set.
int Read(int fd, uint64_t at, void* buffer, size_t length, size_t* done);
// Writes all `length` bytes at `at`. 0, or -1 with errno set (0 for a write
// that wrote nothing).
int Write(int fd, uint64_t at, const void* buffer, size_t length);
// Appends in one write; where the bytes start, or -1 (errno set; a short
// write leaves errno 0).
int64_t Append(int fd, const void* buffer, size_t length);
int Truncate(int fd, uint64_t length);

// ---- Durability ----

// Flushes the file now when the mode is not off: an ordering point, so that
// what was written before reaches the disk before anything written after.
int Barrier(int fd);
// A created file's directory entry made durable (mode full only); `path` is
// the file's path.
int SyncDirectoryOf(const char* path);

// Opens the redo log beside the lock file (recovering the store when no
// other process uses it); 0 or an errno. It is made in every mode (mode off
// writes nothing to it), so that a process may change its mode later.
// DetachLog closes it (the store is then no longer held in use).
int AttachLog(const char* lock_path);
void DetachLog();

// An operation that writes and then waits for durability (see above).
class Operation {
 public:
  Operation();
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  bool holds_;
};

// Flushes the files at once (the caller and helper threads); 0 or the errno
// of the first flush that failed.
int FlushFiles(std::span<const int> fds);

// The batch holding the writes noted since the last ticket; 0 when there
// were none (or the mode is off).
uint64_t TakeTicket();
// Waits until the ticket's batch is on disk, flushing it (and whatever else
// is pending) when no other thread is. 0 or the errno of a failed flush.
int WaitDurable(uint64_t ticket);

}  // namespace keyfile::io
