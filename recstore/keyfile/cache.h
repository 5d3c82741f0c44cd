// What a process keeps of a keyed file between operations: an index's header
// and decoded nodes, and a data file's header, trusted only while the file is
// provably the same as when they were read.
//
// Change counters. When the file has a shared change counter (a 64-bit word
// that every process opening the file maps, keyfile.h), every writer of an
// index or of a data file's header advances it under the file's lock before
// its first write, and keeps what it wrote (write-through) at the value it
// set. A process holding the lock compares the counter with the value its
// contents were filled at: equal means nothing changed since, without a
// system call. A writer killed half-way has moved the counter, so the others
// read the file afresh.
//
// File status (no counter). The file's status (device, inode, size,
// modification and change times), taken under the index's lock at the start
// of every operation, tells: any write moves the times. A kernel stamps a
// write with a clock that may lag the real time by up to one tick, so a
// write made in the same tick as the status was taken may leave the times as
// they were. A status is therefore trusted only when its times were already
// older than a safety margin when it was taken; a later write then always
// shows.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "recstore/keyfile/header.h"
#include "recstore/keyfile/node.h"

namespace keyfile {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp& o) const;
};

// The shared counter's value now, and advancing it (returns the new value).
inline uint64_t CounterValue(uint64_t* counter) {
  return std::atomic_ref<uint64_t>(*counter).load(std::memory_order_acquire);
}
inline uint64_t AdvanceCounter(uint64_t* counter) {
  return std::atomic_ref<uint64_t>(*counter).fetch_add(1, std::memory_order_acq_rel) + 1;
}

class IndexCache {
 public:
  // Under the index's lock at the start of an operation: keeps the contents
  // when the file has not changed since they were filled and that can be told
  // for sure, else drops them. `counter` is the file's change counter or
  // null. 0, or kErrRead when the status cannot be read.
  int16_t Validate(int fd, uint64_t* counter);

  // Before the first write of an operation, under the lock: with a counter,
  // advances it and takes its new value as the one the contents (written
  // through by this operation) are good at.
  void BeforeWrite(uint64_t* counter);
  // After an operation that wrote everything it meant to: with a counter the
  // contents stay; without, everything goes, and the next operations soon
  // after need not even look at the file's status (its times are too fresh
  // to be trusted).
  void AfterWrite(uint64_t* counter);

  // Drops everything (the operation met damage or failed while writing).
  void Drop();

  const HeaderImage* Header() const { return header_epoch_ == epoch_ ? &header_ : nullptr; }
  void KeepHeader(const HeaderImage& h) {
    header_ = h;
    header_epoch_ = epoch_;
  }

  // The node kept under that number, or null. Kept nodes stay where they
  // are until the next operation, so an operation may hold pointers to them.
  const Node* Find(uint32_t node_number) const;
  // The node kept under that number from now on, for the caller to fill.
  Node* Fill(uint32_t node_number);

  // Changes whenever the contents are dropped or this process writes the
  // file: a saved walk position is good only while this stays the same.
  uint64_t Generation() const { return generation_; }

  // A buffer of at least `size` bytes for one node's bytes.
  uint8_t* NodeBuffer(size_t size) {
    if (buffer_.size() < size) buffer_.resize(size);
    return buffer_.data();
  }

 private:
  struct Entry {
    uint64_t epoch = 0;
    Node node;
  };
  // Node numbers below this are kept in a table; others in a map that is
  // emptied once it holds kMaxFarNodes.
  static constexpr uint32_t kDirectNodes = 1u << 16;
  static constexpr size_t kMaxFarNodes = 4096;

  Entry* Slot(uint32_t node_number);

  std::optional<uint64_t> filled_at_;  // counter value the contents are good at
  std::optional<FileStamp> stamp_;     // without a counter: set only when trusted
  HeaderImage header_{};
  uint64_t header_epoch_ = 0;
  std::vector<std::unique_ptr<Entry>> direct_;
  std::unordered_map<uint32_t, std::unique_ptr<Entry>> far_;
  std::vector<uint8_t> buffer_;
  uint64_t epoch_ = 1;  // entries of another epoch are not kept
  uint64_t generation_ = 1;
  int64_t last_write_nanos_ = 0;
};

// A data file's header as this process last read or wrote it under the
// header's lock, good while the file's change counter has the same value.
struct DataHeaderCache {
  bool valid = false;
  uint64_t at = 0;
  HeaderImage header{};

  // The kept header when the counter says it is current; null otherwise.
  const HeaderImage* Current(uint64_t* counter) const {
    return counter != nullptr && valid && CounterValue(counter) == at ? &header : nullptr;
  }
};

}  // namespace keyfile
