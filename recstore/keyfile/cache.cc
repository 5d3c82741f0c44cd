// The per-process index cache and the file status that validates it.
#include "recstore/keyfile/cache.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "recstore/keyfile/files.h"

namespace keyfile {
namespace {

constexpr int64_t kNanos = 1'000'000'000;
constexpr int64_t kMinimumMarginNanos = 10'000'000;

int64_t Nanos(const timespec& t) { return int64_t{t.tv_sec} * kNanos + t.tv_nsec; }

// How far a write's time stamp may lie behind the real time: two ticks of
// the coarse clock the kernel stamps files with, and never less than 10 ms.
int64_t MarginNanos() {
  static const int64_t margin = [] {
    timespec res{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return int64_t{kNanos};
    return std::max(2 * Nanos(res), kMinimumMarginNanos);
  }();
  return margin;
}

// True when a write made after `now` cannot carry the same times as `s`.
bool SettledAt(const FileStamp& s, int64_t now) {
  const int64_t limit = now - MarginNanos();
  return Nanos(s.modified) < limit && Nanos(s.changed) < limit;
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  FileStamp s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  s.changed = st.st_ctim;
  return s;
}

bool FileStamp::operator==(const FileStamp& o) const {
  return device == o.device && inode == o.inode && size == o.size &&
         Nanos(modified) == Nanos(o.modified) && Nanos(changed) == Nanos(o.changed);
}

namespace {

int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanos(now);
}

}  // namespace

int16_t IndexCache::Validate(int fd) {
  const int64_t now = Now();
  // Within half the margin of this process's own write the file's times
  // cannot have settled (a write's stamp lags by at most half the margin).
  if (now - last_write_nanos_ < MarginNanos() / 2) {
    Drop();
    return kNoError;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    SetSystemError(errno);
    Drop();
    return kErrRead;
  }
  const FileStamp s = FileStamp::Of(st);
  if (!stamp_ || !(*stamp_ == s)) Drop();
  if (SettledAt(s, now)) {
    stamp_ = s;
  } else {
    stamp_.reset();  // what is read now may change unseen: keep nothing
  }
  return kNoError;
}

void IndexCache::DropAfterWrite() {
  Drop();
  last_write_nanos_ = Now();
}

void IndexCache::Drop() {
  stamp_.reset();
  header_.reset();
  nodes_.clear();
  ++generation_;
}

const Node* IndexCache::Find(uint32_t node_number) const {
  if (node_number >= nodes_.size() || !nodes_[node_number]) return nullptr;
  return &*nodes_[node_number];
}

void IndexCache::Keep(uint32_t node_number, const Node& node) {
  if (!Trusted() || node_number >= kMaxNodes) return;
  if (node_number >= nodes_.size()) nodes_.resize(node_number + 1);
  nodes_[node_number] = node;
}

}  // namespace keyfile
