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

int16_t IndexCache::Validate(int fd, uint64_t* counter) {
  // Between operations nothing points at a kept node: the far map may go.
  if (far_.size() >= kMaxFarNodes) far_.clear();
  if (counter != nullptr) {
    const uint64_t now = CounterValue(counter);
    if (!filled_at_ || *filled_at_ != now) {
      Drop();
      filled_at_ = now;
    }
    return kNoError;
  }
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
    stamp_.reset();  // what is read now may change unseen: dropped at the next operation
  }
  return kNoError;
}

void IndexCache::BeforeWrite(uint64_t* counter) {
  ++generation_;
  if (counter != nullptr) filled_at_ = AdvanceCounter(counter);
}

void IndexCache::AfterWrite(uint64_t* counter) {
  if (counter != nullptr) return;
  Drop();
  last_write_nanos_ = Now();
}

void IndexCache::Drop() {
  filled_at_.reset();
  stamp_.reset();
  ++epoch_;
  ++generation_;
}

IndexCache::Entry* IndexCache::Slot(uint32_t node_number) {
  std::unique_ptr<Entry>* slot;
  if (node_number < kDirectNodes) {
    if (node_number >= direct_.size()) direct_.resize(node_number + 1);
    slot = &direct_[node_number];
  } else {
    slot = &far_[node_number];
  }
  if (!*slot) *slot = std::make_unique<Entry>();
  return slot->get();
}

const Node* IndexCache::Find(uint32_t node_number) const {
  const Entry* e = nullptr;
  if (node_number < kDirectNodes) {
    if (node_number < direct_.size()) e = direct_[node_number].get();
  } else if (auto it = far_.find(node_number); it != far_.end()) {
    e = it->second.get();
  }
  return e != nullptr && e->epoch == epoch_ ? &e->node : nullptr;
}

Node* IndexCache::Fill(uint32_t node_number) {
  Entry* e = Slot(node_number);
  e->epoch = epoch_;
  return &e->node;
}

}  // namespace keyfile
