// The store's redo log: "dlock.log" beside the lock file "dlock", shared by
// every process that shares the lock file.
//
// Why. In normal mode an add must be on disk when it returns. Flushing each
// file it wrote costs one fdatasync per file (four for a message add); with
// the log it costs one: every write the funnel makes to a store file is first
// appended to the log as a redo record (file, offset, bytes, checksum) and
// then made in place; an operation ends by flushing the log alone. The store
// files reach the disk later, at a checkpoint.
//
// Order. A record is appended in the same funnel call as its in-place write,
// while the writer holds the lock that orders writes to that place, so the
// log's order is the write order of every place across processes. Replaying
// the log's whole records in order rebuilds every place as of the log's
// durable end. An in-place write may reach the disk before its record (the
// kernel writes pages back when it likes); replay then takes such a place
// back to its last logged value, the state as of the log's end, which the
// split barriers (a log flush between a split's steps) keep consistent.
//
// The log file is reused in place. Past its shared page (below) comes a
// start record (the boot it was begun in and its epoch); the records follow
// it, each stamped with the epoch, and end at the tail. A checkpoint writes a new start record
// (the next epoch) and sets the tail just after it, so new records overwrite
// old ones: what lies past the tail is of an older epoch (or zeros) and ends
// a parse, as a torn or damaged record does. The file is grown only when a
// record does not fit, by a chunk written with zeros and flushed once; an
// operation's flush then overwrites allocated, written blocks and changes no
// metadata (no journal commit, unlike a flush that grows the file).
//
// Shared state: the tail, the capacity and the epoch lie in the log's first
// page (recovery never reads it; it is not "dlock", whose size is part of
// its layout), mapped by every process, beside a robust
// process-shared mutex that orders appends: a record is written at the tail
// and the tail advanced under it, so the log has no holes; a process that
// dies holding it leaves the tail as it was (its record is overwritten).
// The page is initialised by the process that recovers the store (under the
// exclusive in-use lock, so no other process uses it then).
//
// Locks, all 1-byte OFD locks in "dlock" far above the lock protocol's bytes
// (tags below 2048 end below 2^32):
//   kInUseByte  shared by every process while it has the store initialised;
//               exclusive only for recovery, tried at initialisation, so a
//               log is never replayed under a process that uses the store.
//   kLogByte    shared by a process from an operation's start (or a lone
//               write's record) until the operation's log flush; exclusive
//               for a checkpoint, which then sees no record whose in-place
//               write is still to come (and the epoch cannot change under
//               an appender).
//   kGateByte   exclusive while a checkpoint waits and runs: operations pass
//               it (shared, released at once) before they hold kLogByte,
//               holding no other lock, so a stream of operations cannot
//               starve a checkpoint and none waits while holding a lock. The
//               pass is made only while the shared page counts a checkpoint
//               waiting (two system calls saved on every other operation).
// A process's threads share its descriptors' locks; the checkpoint uses a
// descriptor of its own, so it excludes its own process's threads too.
//
// Checkpoint. When the tail passes its size (8 MB), the operation that saw
// it flushes every store file the log names and begins the next epoch.
//
// Recovery. The first process to initialise the store after every other one
// stopped reads the log. Written in an earlier boot (a power cut or reboot
// since): its whole, checksummed records of the start record's epoch are
// replayed in order (the first torn, damaged or older-epoch record ends the
// replay; files gone or replaced since are skipped), the files flushed and
// the next epoch begun. Written in this boot: only processes were stopped,
// the kernel still holds every write, so the named files are flushed and
// the next epoch begun without replay. Records name files relative to the
// log's directory when they lie under it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keyfile::redo {

enum class Kind : uint8_t { kStart = 1, kWrite = 2, kTruncate = 3 };

// One record as parsed; `bytes` points into the parsed log.
struct Record {
  Kind kind = Kind::kWrite;
  std::string_view path;  // kStart: the boot id the log was begun in
  uint64_t inode = 0;
  uint64_t at = 0;        // write: offset; truncate: length
  uint64_t epoch = 0;
  std::span<const uint8_t> bytes;
};

constexpr uint64_t kFirstEpoch = 1;
constexpr size_t kRecordHeaderSize = 48;

// Appends one encoded record to `out`.
void Encode(Kind kind, std::string_view path, uint64_t inode, uint64_t at,
            std::span<const uint8_t> bytes, std::vector<uint8_t>& out,
            uint64_t epoch = kFirstEpoch);

// The whole records from the start of `log`, up to the first torn, damaged
// or foreign one, or one of another epoch than the first record's.
std::vector<Record> Parse(std::span<const uint8_t> log);

// ---- The log of this process's store ----

constexpr uint64_t kDefaultCheckpointSize = 8u << 20;
constexpr uint64_t kGrowChunk = 2u << 20;
constexpr off_t kFirstRecordAt = 4096;  // the log's shared page comes first
constexpr off_t kInUseByte = off_t{1} << 40;
constexpr off_t kLogByte = kInUseByte + 1;
constexpr off_t kGateByte = kInUseByte + 2;

// Opens the log beside `lock_path` (created unless `create` is false; then a
// missing log leaves the process without one), runs recovery when no other
// process uses the store, and holds the store in use. 0 or an errno.
int Attach(const char* lock_path, bool create);
// Closes the log and its lock descriptors (the store is no longer held).
void Detach();
bool Attached();

// The name a record gives the file at `path` (made absolute now).
std::string RecordName(const char* path);

// Appends a record; 0 or -1 with errno set.
int Append(Kind kind, std::string_view name, uint64_t inode, uint64_t at,
           std::span<const uint8_t> bytes);
// The log's descriptor (for the flush), or -1.
int Descriptor();
// Where the next record goes (the log's valid end).
uint64_t Tail();

// An operation's hold on the log (see kLogByte, kGateByte).
void PassGate();
void Hold();
void Release();
// Checkpoints when the log has passed its size.
void CheckpointIfDue();
// Flushes the named files and empties the log now; 0 or an errno.
int Checkpoint();
void SetCheckpointSize(uint64_t bytes);
uint64_t CheckpointsDone();

}  // namespace keyfile::redo
