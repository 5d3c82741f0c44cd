// What a process keeps of an index file between operations: the header and
// the decoded nodes it read, trusted only while the file is provably the
// same as when they were read.
//
// Another process may change the file between two operations of this one.
// The file's status (device, inode, size, modification and change times),
// taken under the index's lock at the start of every operation, tells: any
// write moves the times. A kernel stamps a write with a clock that may lag
// the real time by up to one tick, so a write made in the same tick as the
// status was taken may leave the times as they were. A status is therefore
// trusted only when its times were already older than a safety margin when
// it was taken; a later write then always shows.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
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

class IndexCache {
 public:
  // Under the index's lock at the start of an operation: keeps the contents
  // when the file has not changed since they were read and that could be
  // told for sure, else drops them. 0, or kErrRead when the status cannot be
  // read.
  int16_t Validate(int fd);

  // Drops everything (the operation met damage).
  void Drop();
  // Drops everything after this process wrote the file: the write's times
  // are too fresh to be trusted, so the next operations soon after need not
  // even look at the file's status.
  void DropAfterWrite();

  // Whether what is kept now will still be good at the next operation;
  // nothing is kept otherwise.
  bool Trusted() const { return stamp_.has_value(); }

  const HeaderImage* Header() const { return header_ ? &*header_ : nullptr; }
  void KeepHeader(const HeaderImage& h) {
    if (Trusted()) header_ = h;
  }

  const Node* Find(uint32_t node_number) const;
  void Keep(uint32_t node_number, const Node& node);
  void Forget(uint32_t node_number) {
    if (node_number < nodes_.size()) nodes_[node_number].reset();
  }

  // Changes whenever the contents are dropped: a saved walk position is
  // good only while this stays the same.
  uint64_t Generation() const { return generation_; }

 private:
  static constexpr size_t kMaxNodes = 1u << 16;  // 32 MiB of 512-byte nodes at most

  std::optional<FileStamp> stamp_;  // set only when it can be trusted
  std::optional<HeaderImage> header_;
  std::vector<std::optional<Node>> nodes_;
  uint64_t generation_ = 1;
  int64_t last_write_nanos_ = 0;
};

}  // namespace keyfile
