// The redo log (see redo_log.h).
//
//   Records      Checksum, Encode, Parse
//   Locks        SetLock, the shared page and its mutex, PassGate, Hold,
//                Release
//   Log file     ReadLog, Begin (the next epoch), Grow, Append
//   Checkpoint   FlushNamedFiles, Checkpoint, CheckpointIfDue
//   Recovery     Replay, Recover, Attach, Detach
#include "recstore/keyfile/redo_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "recstore/keyfile/io.h"

namespace keyfile::redo {
namespace {

// ---- Records ----
//
// Layout (host byte order): magic u32, kind u8, 0 u8, path length u16,
// byte count u32, 0 u32, at u64, inode u64, epoch u64, checksum u64 (of all
// before it, the path and the bytes), the path, the bytes.

constexpr uint32_t kMagic = 0x474F4C52;  // "RLOG"
constexpr size_t kHeaderSize = kRecordHeaderSize;
constexpr size_t kChecksumAt = 40;
constexpr size_t kMaxPath = 4096;

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// Eight bytes a step: fast enough to cost little beside the write, strong
// enough that a torn or stale record does not pass.
uint64_t Checksum(uint64_t h, std::span<const uint8_t> bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + i, 8);
    h = Mix(h, v);
  }
  uint64_t tail = 0;
  if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  return Mix(Mix(h, tail), bytes.size());
}

uint64_t RecordChecksum(const uint8_t* header, std::span<const uint8_t> path,
                        std::span<const uint8_t> bytes) {
  uint64_t h = Checksum(0x6A09E667F3BCC908ull, {header, kChecksumAt});
  h = Checksum(h, path);
  return Checksum(h, bytes);
}

template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ---- Process state ----

// The page of "dlock" every process maps (see redo_log.h). Fields other than
// the mutex are read and written through atomic_ref.
struct SharedPage {
  pthread_mutex_t mutex;  // robust, process-shared: orders appends
  uint64_t ready;         // kReady once initialised
  uint64_t epoch;         // changes only under the exclusive kLogByte
  uint64_t tail;
  uint64_t capacity;      // the log file's size, zeros past the tail
  uint64_t checkpoints_waiting;
};
static_assert(sizeof(SharedPage) <= 4096);
constexpr uint64_t kReady = 0x5245444F4C4F4731ull;

uint64_t LoadField(uint64_t& field) { return std::atomic_ref(field).load(); }
void StoreField(uint64_t& field, uint64_t v) { std::atomic_ref(field).store(v); }

struct Log {
  std::atomic<int> log_fd{-1};
  int lock_fd = -1;        // dlock: in use, gate passes, holds
  int checkpoint_fd = -1;  // dlock again: the checkpoint's exclusive locks
  SharedPage* shared = nullptr;
  std::string dir;         // the log's directory, absolute, ending in '/'
  std::mutex hold_mutex;
  int holders = 0;
  std::mutex checkpoint_mutex;
  std::atomic<uint64_t> checkpoint_size{kDefaultCheckpointSize};
  std::atomic<uint64_t> checkpoints{0};
};

Log& TheLog() {
  static Log log;
  return log;
}

// ---- Locks ----

int SetLock(int fd, off_t byte, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The shared page's mutex for one scope; a holder that died left the tail
// as it was, so its state is consistent as found.
class AppendLock {
 public:
  explicit AppendLock(SharedPage* page) : page_(page) {
    if (pthread_mutex_lock(&page_->mutex) == EOWNERDEAD) pthread_mutex_consistent(&page_->mutex);
  }
  ~AppendLock() { pthread_mutex_unlock(&page_->mutex); }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  SharedPage* page_;
};

// Maps the log's first page, extending the log to hold it (fallocate never
// shrinks a file, so it cannot race with another process's growth).
SharedPage* MapSharedPage(int fd) {
  if (fallocate(fd, 0, 0, kFirstRecordAt) != 0) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return nullptr;
    if (st.st_size < kFirstRecordAt && ftruncate(fd, kFirstRecordAt) != 0) return nullptr;
  }
  void* p = mmap(nullptr, kFirstRecordAt, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedPage*>(p);
}

// Under the exclusive in-use lock: no other process maps the page now.
int InitialiseSharedPage(SharedPage* page) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  const int error = pthread_mutex_init(&page->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  StoreField(page->checkpoints_waiting, 0);
  return error;
}

// ---- Log file ----

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// The log's bytes from its start record up to `end` (the file's end when 0).
std::vector<uint8_t> ReadLog(int fd, uint64_t end = 0) {
  std::vector<uint8_t> bytes;
  struct stat st {};
  if (end == 0 && fstat(fd, &st) == 0) end = static_cast<uint64_t>(st.st_size);
  if (end <= static_cast<uint64_t>(kFirstRecordAt)) return bytes;
  bytes.resize(static_cast<size_t>(end - kFirstRecordAt));
  size_t done = 0;
  io::Read(fd, kFirstRecordAt, bytes.data(), bytes.size(), &done);
  bytes.resize(done);
  return bytes;
}

uint64_t FileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Writes all of `bytes` at `at` in the log.
int WriteLog(int fd, std::span<const uint8_t> bytes, uint64_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = io::CurrentCalls().pwrite(fd, bytes.data() + done, bytes.size() - done,
                                                static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? ENOSPC : errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Begins the epoch after `old_epoch`: its start record (this boot's id) at
// the log's start, on disk before anything is logged after it, and the tail
// just past it. No record may be in flight.
int Begin(Log& log, uint64_t old_epoch) {
  const auto now = static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
  const uint64_t epoch = std::max(old_epoch + 1, now);  // never an epoch a stale record has
  std::vector<uint8_t> record;
  Encode(Kind::kStart, BootId(), 0, 0, {}, record, epoch);
  if (int error = WriteLog(log.log_fd, record, kFirstRecordAt); error != 0) return error;
  if (io::CurrentCalls().sync(log.log_fd) != 0) return errno;
  SharedPage& page = *log.shared;
  const AppendLock lock(&page);
  StoreField(page.epoch, epoch);
  const uint64_t tail = kFirstRecordAt + record.size();
  StoreField(page.tail, tail);
  StoreField(page.capacity, std::max(FileSize(log.log_fd), tail));
  return 0;
}

// Under the append mutex: makes room for `length` more bytes past the tail,
// by whole chunks written with zeros and flushed (the only flushes of the
// log that change its size).
int Grow(Log& log, uint64_t length) {
  SharedPage& page = *log.shared;
  const uint64_t tail = LoadField(page.tail);
  uint64_t capacity = LoadField(page.capacity);
  if (tail + length <= capacity) return 0;
  const uint64_t want = tail + length + kGrowChunk;
  static const std::vector<uint8_t> zeros(256u << 10, 0);
  while (capacity < want) {
    if (int error = WriteLog(log.log_fd, zeros, capacity); error != 0) return error;
    capacity += zeros.size();
  }
  if (io::CurrentCalls().sync(log.log_fd) != 0) return errno;
  StoreField(page.capacity, capacity);
  return 0;
}

std::string PathOf(const Log& log, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  return log.dir + std::string(name);
}

// Opens the file a record names when it is still the file the record was
// made for; -1 when it is gone or was replaced.
int OpenNamed(const Log& log, const Record& r, int flags) {
  const std::string path = PathOf(log, r.path);
  const int fd = io::CurrentCalls().open(path.c_str(), flags | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_ino) != r.inode) {
    io::CurrentCalls().close(fd);
    return -1;
  }
  return fd;
}

using FileKey = std::pair<std::string_view, uint64_t>;

// ---- Checkpoint ----

// Flushes every file the records name (still there), all at once.
int FlushNamedFiles(const Log& log, const std::vector<Record>& records) {
  std::map<FileKey, int> files;
  for (const Record& r : records) {
    if (r.kind == Kind::kStart) continue;
    const FileKey key{r.path, r.inode};
    if (files.count(key) == 0) files[key] = OpenNamed(log, r, O_RDONLY);
  }
  std::vector<int> fds;
  for (const auto& [key, fd] : files) {
    if (fd >= 0) fds.push_back(fd);
  }
  const int error = io::FlushFiles(fds);
  for (int fd : fds) io::CurrentCalls().close(fd);
  return error;
}

// ---- Recovery ----

// Applies the records in order; every file written is flushed.
int Replay(const Log& log, const std::vector<Record>& records) {
  std::map<FileKey, int> files;
  for (const Record& r : records) {
    if (r.kind == Kind::kStart) continue;
    const FileKey key{r.path, r.inode};
    auto it = files.find(key);
    if (it == files.end()) it = files.emplace(key, OpenNamed(log, r, O_RDWR)).first;
    const int fd = it->second;
    if (fd < 0) continue;
    if (r.kind == Kind::kTruncate) {
      io::CurrentCalls().truncate(fd, static_cast<off_t>(r.at));
    } else {
      size_t done = 0;
      while (done < r.bytes.size()) {
        const ssize_t n = io::CurrentCalls().pwrite(fd, r.bytes.data() + done, r.bytes.size() - done,
                                                    static_cast<off_t>(r.at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
  }
  std::vector<int> fds;
  for (const auto& [key, fd] : files) {
    if (fd >= 0) fds.push_back(fd);
  }
  const int error = io::FlushFiles(fds);
  for (int fd : fds) io::CurrentCalls().close(fd);
  return error;
}

// Under the exclusive in-use lock: brings the files up to the log and
// begins it anew.
int Recover(Log& log) {
  const std::vector<uint8_t> bytes = ReadLog(log.log_fd);
  const std::vector<Record> records = Parse(bytes);
  const bool this_boot =
      !records.empty() && records[0].kind == Kind::kStart && records[0].path == BootId();
  const int error = this_boot ? FlushNamedFiles(log, records) : Replay(log, records);
  if (error != 0) return error;
  return Begin(log, records.empty() ? 0 : records[0].epoch);
}

void CloseAll(Log& log) {
  if (log.log_fd >= 0) ::close(log.log_fd.exchange(-1));
  if (log.shared != nullptr) munmap(log.shared, kFirstRecordAt);
  log.shared = nullptr;
  for (int* fd : {&log.lock_fd, &log.checkpoint_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  log.holders = 0;
}

std::string AbsoluteDirectoryOf(const char* path) {
  std::string p = path;
  if (p.empty() || p[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return {};
    p = std::string(cwd) + "/" + p;
  }
  return p.substr(0, p.rfind('/') + 1);
}

}  // namespace

void Encode(Kind kind, std::string_view path, uint64_t inode, uint64_t at,
            std::span<const uint8_t> bytes, std::vector<uint8_t>& out, uint64_t epoch) {
  uint8_t header[kHeaderSize] = {};
  const uint32_t magic = kMagic;
  const auto path_length = static_cast<uint16_t>(path.size());
  const auto byte_count = static_cast<uint32_t>(bytes.size());
  std::memcpy(header, &magic, 4);
  header[4] = static_cast<uint8_t>(kind);
  std::memcpy(header + 6, &path_length, 2);
  std::memcpy(header + 8, &byte_count, 4);
  std::memcpy(header + 16, &at, 8);
  std::memcpy(header + 24, &inode, 8);
  std::memcpy(header + 32, &epoch, 8);
  const std::span<const uint8_t> path_bytes(reinterpret_cast<const uint8_t*>(path.data()),
                                            path.size());
  const uint64_t sum = RecordChecksum(header, path_bytes, bytes);
  std::memcpy(header + kChecksumAt, &sum, 8);
  out.insert(out.end(), header, header + kHeaderSize);
  out.insert(out.end(), path_bytes.begin(), path_bytes.end());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<Record> Parse(std::span<const uint8_t> log) {
  std::vector<Record> records;
  size_t at = 0;
  while (log.size() - at >= kHeaderSize) {
    const uint8_t* h = log.data() + at;
    const auto kind = static_cast<Kind>(h[4]);
    const size_t path_length = Load<uint16_t>(h + 6);
    const size_t byte_count = Load<uint32_t>(h + 8);
    if (Load<uint32_t>(h) != kMagic || kind < Kind::kStart || kind > Kind::kTruncate ||
        path_length > std::min(kMaxPath, log.size() - at - kHeaderSize) ||
        byte_count > log.size() - at - kHeaderSize - path_length) {
      break;
    }
    const std::span<const uint8_t> path(h + kHeaderSize, path_length);
    const std::span<const uint8_t> bytes(h + kHeaderSize + path_length, byte_count);
    if (RecordChecksum(h, path, bytes) != Load<uint64_t>(h + kChecksumAt)) break;
    const uint64_t epoch = Load<uint64_t>(h + 32);
    if (!records.empty() && epoch != records[0].epoch) break;  // stale: past the tail
    records.push_back({kind, std::string_view(reinterpret_cast<const char*>(path.data()), path.size()),
                       Load<uint64_t>(h + 24), Load<uint64_t>(h + 16), epoch, bytes});
    at += kHeaderSize + path_length + byte_count;
  }
  return records;
}

int Attach(const char* lock_path, bool create) {
  Log& log = TheLog();
  if (log.log_fd >= 0) return 0;
  log.dir = AbsoluteDirectoryOf(lock_path);
  const std::string log_path = std::string(lock_path) + ".log";
  log.lock_fd = ::open(lock_path, O_RDWR | O_CLOEXEC);
  log.checkpoint_fd = ::open(lock_path, O_RDWR | O_CLOEXEC);
  log.log_fd = io::CurrentCalls().open(log_path.c_str(),
                                       O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0660);
  if (log.lock_fd < 0 || log.checkpoint_fd < 0 || log.log_fd < 0) {
    const int error = errno;
    CloseAll(log);
    return !create && error == ENOENT ? 0 : error;  // mode off and no log: none
  }
  log.shared = MapSharedPage(log.log_fd);
  if (log.shared == nullptr) {
    const int error = errno != 0 ? errno : EIO;
    CloseAll(log);
    return error;
  }
  int error = 0;
  if (SetLock(log.lock_fd, kInUseByte, F_WRLCK, false) == 0) {
    StoreField(log.shared->ready, 0);
    error = InitialiseSharedPage(log.shared);
    if (error == 0) error = Recover(log);
    if (error == 0) StoreField(log.shared->ready, kReady);
    SetLock(log.lock_fd, kInUseByte, F_RDLCK, false);  // converts: never unlocked between
  } else {
    error = SetLock(log.lock_fd, kInUseByte, F_RDLCK, true);
    if (error == 0 && LoadField(log.shared->ready) != kReady) error = EPROTO;
  }
  if (error != 0) CloseAll(log);
  return error;
}

void Detach() {
  Log& log = TheLog();
  std::lock_guard lock(log.hold_mutex);
  CloseAll(log);
}

bool Attached() { return TheLog().log_fd >= 0; }

int Descriptor() { return TheLog().log_fd; }

std::string RecordName(const char* path) {
  const Log& log = TheLog();
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + absolute;
  }
  if (!log.dir.empty() && absolute.compare(0, log.dir.size(), log.dir) == 0) {
    return absolute.substr(log.dir.size());
  }
  return absolute;
}

uint64_t Tail() {
  const Log& log = TheLog();
  return log.shared == nullptr ? 0 : LoadField(log.shared->tail);
}

// Called under a hold of kLogByte, so the epoch is steady and the record
// can be made before the append mutex is taken.
int Append(Kind kind, std::string_view name, uint64_t inode, uint64_t at,
           std::span<const uint8_t> bytes) {
  Log& log = TheLog();
  thread_local std::vector<uint8_t> record;
  record.clear();
  Encode(kind, name, inode, at, bytes, record, LoadField(log.shared->epoch));
  SharedPage& page = *log.shared;
  const AppendLock lock(&page);
  int error = Grow(log, record.size());
  const uint64_t tail = LoadField(page.tail);
  if (error == 0) error = WriteLog(log.log_fd, record, tail);
  if (error != 0) {
    errno = error;
    return -1;
  }
  StoreField(page.tail, tail + record.size());
  return 0;
}

void PassGate() {
  Log& log = TheLog();
  if (log.lock_fd < 0 || LoadField(log.shared->checkpoints_waiting) == 0) return;
  if (SetLock(log.lock_fd, kGateByte, F_RDLCK, true) == 0) {
    SetLock(log.lock_fd, kGateByte, F_UNLCK, false);
  }
}

void Hold() {
  Log& log = TheLog();
  std::lock_guard lock(log.hold_mutex);
  if (log.lock_fd >= 0 && log.holders++ == 0) SetLock(log.lock_fd, kLogByte, F_RDLCK, true);
}

void Release() {
  Log& log = TheLog();
  std::lock_guard lock(log.hold_mutex);
  if (log.lock_fd >= 0 && log.holders > 0 && --log.holders == 0) {
    SetLock(log.lock_fd, kLogByte, F_UNLCK, false);
  }
}

namespace {

// Under the checkpoint's locks: no record is in flight. `due_only`: skipped
// when another process began the next epoch meanwhile.
int CheckpointLocked(Log& log, bool due_only) {
  const uint64_t tail = LoadField(log.shared->tail);
  if (due_only && tail - kFirstRecordAt < log.checkpoint_size) return 0;
  const std::vector<uint8_t> bytes = ReadLog(log.log_fd, tail);
  const std::vector<Record> records = Parse(bytes);
  int error = FlushNamedFiles(log, records);
  if (error == 0) error = Begin(log, LoadField(log.shared->epoch));
  if (error == 0) ++log.checkpoints;
  return error;
}

int RunCheckpoint(bool due_only) {
  Log& log = TheLog();
  if (log.log_fd < 0) return 0;
  std::lock_guard serial(log.checkpoint_mutex);
  std::atomic_ref waiting(log.shared->checkpoints_waiting);
  ++waiting;  // operations pass the gate from here on
  int error = SetLock(log.checkpoint_fd, kGateByte, F_WRLCK, true);
  if (error == 0) {
    error = SetLock(log.checkpoint_fd, kLogByte, F_WRLCK, true);
    if (error == 0) {
      error = CheckpointLocked(log, due_only);
      SetLock(log.checkpoint_fd, kLogByte, F_UNLCK, false);
    }
    SetLock(log.checkpoint_fd, kGateByte, F_UNLCK, false);
  }
  --waiting;
  return error;
}

}  // namespace

int Checkpoint() { return RunCheckpoint(false); }

void CheckpointIfDue() {
  Log& log = TheLog();
  if (log.log_fd >= 0 && Tail() - kFirstRecordAt >= log.checkpoint_size) RunCheckpoint(true);
}

void SetCheckpointSize(uint64_t bytes) { TheLog().checkpoint_size = bytes; }
uint64_t CheckpointsDone() { return TheLog().checkpoints; }

}  // namespace keyfile::redo
