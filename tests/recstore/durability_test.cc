// The durability modes, proved through the I/O funnel: every write and
// flush is recorded, and "disk images" as of a power cut at many points are
// rebuilt from the record: what was flushed before the cut is there, each
// unflushed 512-byte sector may or may not be. The images hold the store's
// files and its redo log; the store is then opened as after a reboot (the
// log replayed) and every add that returned before the cut must be found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/io.h"
#include "recstore/keyfile/keyfile.h"
#include "recstore/keyfile/redo_log.h"
#include "recstore/record_keys.h"
#include "store_env.h"
#include "tests/support/sanitizers.h"

namespace {

namespace io = keyfile::io;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int16_t kMessageArea = 2;
constexpr int16_t kFileArea = 3;
constexpr uint64_t kSector = 512;
constexpr const char* kLogName = "dlock.log";  // in the process's directory

// ---- the record of writes and flushes ---------------------------------------

enum class Kind { kWrite, kTruncate, kSync, kAdded };

struct Entry {
  Kind kind;
  std::string file;  // the file's name in the store's directory
  uint64_t at = 0;   // write: offset; truncate: length
  Bytes bytes;
  char added = 0;    // kAdded: 'u', 'm' or 'f'
};

std::vector<Entry> journal;
std::mutex journal_mutex;  // flushes of one batch are made on several threads
const io::Calls real_calls = io::DefaultCalls();

void Note(Entry e) {
  std::lock_guard lock(journal_mutex);
  journal.push_back(std::move(e));
}

std::string NameOf(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "?";
  // A created file keeps, behind its descriptor, the private name it was
  // written under ("NAME.newXXXXXX", since unlinked) before it was linked.
  std::string name = fs::path(std::string(target, static_cast<size_t>(n))).filename().string();
  if (const size_t deleted = name.find(" (deleted)"); deleted != std::string::npos) {
    name.erase(deleted);
  }
  if (const size_t temp = name.rfind(".new"); temp != std::string::npos) name.erase(temp);
  return name;
}

ssize_t RecordedPwrite(int fd, const void* b, size_t n, off_t at) {
  const ssize_t done = real_calls.pwrite(fd, b, n, at);
  if (done > 0) {
    const auto* p = static_cast<const uint8_t*>(b);
    Note({Kind::kWrite, NameOf(fd), uint64_t(at), Bytes(p, p + done)});
  }
  return done;
}

ssize_t RecordedAppend(int fd, const void* b, size_t n, off_t* at) {
  const ssize_t done = real_calls.append(fd, b, n, at);
  if (done > 0) {
    const auto* p = static_cast<const uint8_t*>(b);
    Note({Kind::kWrite, NameOf(fd), uint64_t(*at), Bytes(p, p + done)});
  }
  return done;
}

int RecordedTruncate(int fd, off_t length) {
  Note({Kind::kTruncate, NameOf(fd), uint64_t(length), {}});
  return real_calls.truncate(fd, length);
}

int RecordedSync(int fd) {
  const int rc = real_calls.sync(fd);
  if (rc == 0) Note({Kind::kSync, NameOf(fd), 0, {}});
  return rc;
}

class Recording {
 public:
  Recording() {
    journal.clear();
    io::Calls calls = real_calls;
    calls.pwrite = RecordedPwrite;
    calls.append = RecordedAppend;
    calls.truncate = RecordedTruncate;
    calls.sync = RecordedSync;
    io::SetCalls(calls);
  }
  ~Recording() { io::SetCalls(real_calls); }
};

// ---- disk images ------------------------------------------------------------

using Files = std::map<std::string, Bytes>;

// The store's files in `dir` and the redo log.
Files ReadDirectory(const std::string& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().filename().string()] = storetest::ReadFileBytes(e.path());
  }
  files[kLogName] = storetest::ReadFileBytes(storetest::ProcessDir() + "/" + kLogName);
  return files;
}

void Apply(Bytes& content, const Entry& e) {
  if (e.kind == Kind::kTruncate) {
    content.resize(e.at);
    return;
  }
  if (content.size() < e.at + e.bytes.size()) content.resize(e.at + e.bytes.size());
  std::copy(e.bytes.begin(), e.bytes.end(), content.begin() + static_cast<ptrdiff_t>(e.at));
}

// A write cut into the pieces that lie in one 512-byte sector each.
std::vector<Entry> Sectors(const Entry& e) {
  if (e.kind != Kind::kWrite) return {e};
  std::vector<Entry> pieces;
  for (uint64_t from = e.at; from < e.at + e.bytes.size();) {
    const uint64_t to = std::min(e.at + e.bytes.size(), (from / kSector + 1) * kSector);
    pieces.push_back({Kind::kWrite, e.file, from,
                      Bytes(e.bytes.begin() + static_cast<ptrdiff_t>(from - e.at),
                            e.bytes.begin() + static_cast<ptrdiff_t>(to - e.at))});
    from = to;
  }
  return pieces;
}

enum class Unflushed { kNone, kAll, kRandomSectors };

// The files as a power cut before journal entry `cut` may leave them.
Files ImageAt(const Files& base, size_t cut, Unflushed keep, std::mt19937& random) {
  Files durable = base;
  std::map<std::string, std::vector<Entry>> pending;
  for (size_t i = 0; i < cut; ++i) {
    const Entry& e = journal[i];
    if (e.kind == Kind::kWrite || e.kind == Kind::kTruncate) {
      pending[e.file].push_back(e);
    } else if (e.kind == Kind::kSync) {
      for (const Entry& w : pending[e.file]) Apply(durable[e.file], w);
      pending[e.file].clear();
    }
  }
  for (auto& [file, writes] : pending) {
    for (const Entry& w : writes) {
      for (const Entry& piece : Sectors(w)) {
        const bool present = keep == Unflushed::kAll ||
                             (keep == Unflushed::kRandomSectors && random() % 2 == 0);
        if (present) Apply(durable[file], piece);
      }
    }
  }
  return durable;
}

// Where the valid records of a log file end.
size_t ValidEnd(const Bytes& file) {
  namespace redo = keyfile::redo;
  size_t end = static_cast<size_t>(redo::kFirstRecordAt);
  for (const redo::Record& r : redo::Parse(storetest::LogRecords(file))) {
    end += redo::kRecordHeaderSize + r.path.size() + r.bytes.size();
  }
  return end;
}

// True when the log's valid records are followed by a whole record of an
// older epoch (left by the log's use before a checkpoint), which recovery
// must not replay.
bool OlderRecordPastTheEnd(const Bytes& file) {
  namespace redo = keyfile::redo;
  const Bytes log = storetest::LogRecords(file);
  const auto records = redo::Parse(log);
  if (records.empty()) return false;
  size_t end = 0;
  for (const redo::Record& r : records) end += redo::kRecordHeaderSize + r.path.size() + r.bytes.size();
  const auto next = redo::Parse(std::span<const uint8_t>(log).subspan(end));
  return !next.empty() && next[0].epoch != records[0].epoch;
}

// Writes the image over the files themselves (truncated, so each keeps its
// inode, which the log's records name), the log into the process's
// directory.
void WriteDirectory(const std::string& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    const bool log = name == kLogName;
    Bytes content = log ? storetest::BegunInAnEarlierBoot(bytes) : bytes;
    if (log) {  // zeros past the valid records end a parse as the file's end does
      const size_t valid = ValidEnd(content);
      size_t end = content.size();
      while (end > valid && content[end - 1] == 0) --end;
      content.resize(end);
    }
    std::ofstream out((log ? storetest::ProcessDir() : dir) + "/" + name,
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  }
}

int NoSync(int) { return 0; }
int NoDirectorySync(const char*) { return 0; }

// Opens the store as the first process after a reboot does: the log is
// recovered (flushes skipped: the image is thrown away after its check).
void RecoverAsAfterAReboot() {
  io::Calls calls = real_calls;
  calls.sync = NoSync;
  calls.sync_directory = NoDirectorySync;
  io::SetCalls(calls);
  ASSERT_EQ(io::AttachLog((storetest::ProcessDir() + "/dlock").c_str()), 0);
  io::SetCalls(real_calls);
}

// ---- the adds ---------------------------------------------------------------

std::string UserName(int i) { return "USER" + std::to_string(100 + i); }
std::string FileName(int i) { return "file" + std::to_string(100 + i) + ".zip"; }
std::string MessageBody(int i) { return "message body number " + std::to_string(i); }
std::string FileText(int i) { return "description " + std::to_string(i); }

struct Handles {
  int16_t u = -1, m = -1, f = -1;
  int16_t Open(const std::string& dir, int16_t create) {
    if (int16_t rc = UDBOPEN(dir.c_str(), create, 0, &u); rc != 0) return rc;
    if (int16_t rc = MDBOPEN(dir.c_str(), kMessageArea, create, &m); rc != 0) return rc;
    return FDBOPEN(dir.c_str(), kFileArea, create, &f);
  }
  void Close() {
    UDBCLOSE(u);
    MDBCLOSE(m);
    FDBCLOSE(f);
  }
};

int16_t AddUser(const Handles& h, int i) {
  UserRecord user;
  std::memset(&user, 0, sizeof user);
  const auto key = recstore::UserKey(UserName(i).c_str());  // the name as finds form it
  std::memcpy(user.UserName, key.data(), key.size());
  return UDBADDUSER(&user, h.u);
}

int16_t AddMessage(const Handles& h, int i) {
  MessageRecord msg;
  std::memset(&msg, 0, sizeof msg);
  std::snprintf(msg.MsgKeyName, sizeof msg.MsgKeyName, "Author");
  const std::string body = MessageBody(i);
  msg.MsgTextLength = static_cast<uint16_t>(body.size());
  return MDBADD(&msg, body.c_str(), h.m);
}

int16_t AddFile(const Handles& h, int i) {
  FileRecord file;
  std::memset(&file, 0, sizeof file);
  std::snprintf(file.FileName, sizeof file.FileName, "%s", FileName(i).c_str());
  file.FileKeyNumber = i;
  const std::string text = FileText(i);
  file.FileTextLength = static_cast<uint16_t>(text.size());
  return FDBADD(&file, text.c_str(), h.f);
}

// Walks an index to its end (bounded, so a loop would show); the records met.
int Walk(int16_t (*walk)(void*, int16_t, int16_t, int16_t), int16_t index, int16_t handle) {
  std::vector<uint8_t> record(2048);
  int n = 0;
  int16_t rc = walk(record.data(), kWalkFirst, index, handle);
  for (; rc == 0 && n < 100000; rc = walk(record.data(), kWalkNext, index, handle)) ++n;
  EXPECT_LT(n, 100000);
  return n;
}

// Checks one image: the acknowledged adds (and at most the one in flight).
void CheckImage(const std::string& dir, int users, int messages, int files) {
  Handles h;
  ASSERT_EQ(h.Open(dir, 0), 0);
  for (int i = 0; i < users; ++i) {
    UserRecord user;
    ASSERT_EQ(UDBFINDUSER(&user, 0, UserName(i).c_str(), 0, h.u), 0) << UserName(i);
  }
  for (int i = 0; i < messages; ++i) {
    MessageRecord msg;
    const int32_t number = i + 1;
    ASSERT_EQ(MDBFIND(&msg, 0, &number, kMessageByNumber, kFindEqual, h.m), 0) << number;
    std::string body(msg.MsgTextLength, '\0');
    ASSERT_EQ(MDBREADTEXT(&msg, body.data(), h.m), 0);
    EXPECT_EQ(body, MessageBody(i));
  }
  for (int i = 0; i < files; ++i) {
    FileRecord file;
    ASSERT_EQ(FDBFIND(&file, 0, FileName(i).c_str(), kFileByName, kFindEqual, h.f), 0);
    std::string text(file.FileTextLength, '\0');
    ASSERT_EQ(FDBREADTEXT(&file, text.data(), h.f), 0);
    EXPECT_EQ(text, FileText(i));
  }
  auto within = [](int n, int acknowledged) { return n >= acknowledged && n <= acknowledged + 1; };
  EXPECT_PRED2(within, Walk(UDBFINDSEQ, 1, h.u), users);
  EXPECT_PRED2(within, Walk(MDBFINDSEQ, 1, h.m), messages);
  EXPECT_PRED2(within, Walk(MDBFINDSEQ, 2, h.m), messages);
  EXPECT_PRED2(within, Walk(FDBFINDSEQ, 1, h.f), files);
  EXPECT_PRED2(within, Walk(FDBFINDSEQ, 2, h.f), files);
  int32_t counts[2] = {};
  ASSERT_EQ(MDBQUERY(kMessageQueryCount, 0, counts, h.m), 0);
  EXPECT_PRED2(within, counts[1], messages);
  EXPECT_PRED2(within, keyfile::KFCOUNT(recstore::Store().users[h.u].files[0]), users);
  EXPECT_PRED2(within, keyfile::KFCOUNT(recstore::Store().files[h.f].files[0]), files);
  h.Close();
}

class Durability : public ::testing::Test {
 protected:
  void TearDown() override {
    io::SetCalls(real_calls);
    RSSYNCMODE(kSyncNormal);
    keyfile::redo::SetCheckpointSize(keyfile::redo::kDefaultCheckpointSize);
  }
};

TEST_F(Durability, ModesAreZeroToTwoAndOthersAreRefused) {
  EXPECT_EQ(RSSYNCMODE(kSyncOff), 0);
  EXPECT_EQ(RSSYNCMODE(kSyncFull), 0);
  EXPECT_EQ(RSSYNCMODE(3), kStoreFailed);
  EXPECT_EQ(RSSYNCMODE(-1), kStoreFailed);
  EXPECT_EQ(io::CurrentSyncMode(), io::SyncMode::kFull);
}

// In normal and full an add flushes only the redo log, once, after its last
// write (records of every store file it wrote are in it); in off nothing is
// flushed and nothing logged.
TEST_F(Durability, AnAddFlushesOnlyTheLogOnce) {
  for (int16_t mode : {kSyncOff, kSyncNormal, kSyncFull}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(RSSYNCMODE(mode), 0);
    const std::string dir = storetest::FreshDir("flush_once");
    Handles h;
    ASSERT_EQ(h.Open(dir, 1), 0);
    ASSERT_EQ(AddMessage(h, 0), 0);  // the first add makes the index roots
    {
      Recording recording;
      ASSERT_EQ(AddMessage(h, 1), 0);
    }
    std::map<std::string, int> flushes;
    std::set<std::string> written;
    for (const Entry& e : journal) {
      if (e.kind == Kind::kSync) {
        ++flushes[e.file];
      } else {
        EXPECT_EQ(flushes[kLogName], 0) << e.file << " written after the log's flush";
        written.insert(e.file);
      }
    }
    const bool logged = mode != kSyncOff;
    EXPECT_EQ(written.size(), logged ? 5u : 4u);  // data, both indexes, text (and the log)
    EXPECT_EQ(written.count(kLogName), logged ? 1u : 0u);
    for (const std::string& file : written) {
      EXPECT_EQ(flushes[file], file == kLogName ? 1 : 0) << file;
    }
    h.Close();
  }
}

// Users, messages with bodies and file entries added in normal mode, then a
// power cut at many points, each with no, all, and random sectors of the
// unflushed writes (store files and log) on disk; with the log checkpointed
// only at its usual size, and every few adds (so that cuts fall into
// checkpoints: files flushed, the log emptied and begun again).
struct CheckpointCase {
  const char* name;
  uint64_t size;
};

void PrintTo(const CheckpointCase& c, std::ostream* os) { *os << c.name; }

class PowerCut : public Durability, public ::testing::WithParamInterface<CheckpointCase> {};

// Power-cut points imaged: every 5th (every 25th under ThreadSanitizer,
// whose slowness would otherwise take minutes over the same ground).
constexpr size_t kImageStride = testsupport::kThreadSanitizer ? 25 : 5;

TEST_P(PowerCut, NormalKeepsEveryAcknowledgedAddThroughAPowerCut) {
  constexpr int kAdds = 45;  // enough for leaf splits in the name indexes
  ASSERT_EQ(RSSYNCMODE(kSyncNormal), 0);
  const std::string dir = storetest::FreshDir("power_cut");
  Handles h;
  ASSERT_EQ(h.Open(dir, 1), 0);
  ASSERT_EQ(keyfile::redo::Checkpoint(), 0);  // the log holds this test's records only
  const uint64_t checkpoints_before = keyfile::redo::CheckpointsDone();
  keyfile::redo::SetCheckpointSize(GetParam().size);
  const Files base = ReadDirectory(dir);
  {
    Recording recording;
    for (int i = 0; i < kAdds; ++i) {
      ASSERT_EQ(AddUser(h, i), 0);
      Note({Kind::kAdded, "", 0, {}, 'u'});
      ASSERT_EQ(AddMessage(h, i), 0);
      Note({Kind::kAdded, "", 0, {}, 'm'});
      ASSERT_EQ(AddFile(h, i), 0);
      Note({Kind::kAdded, "", 0, {}, 'f'});
    }
  }
  h.Close();
  const uint64_t checkpoints = keyfile::redo::CheckpointsDone() - checkpoints_before;
  keyfile::redo::SetCheckpointSize(keyfile::redo::kDefaultCheckpointSize);

  std::mt19937 random(20240611);
  int images = 0, images_with_older_records = 0;
  int users = 0, messages = 0, files = 0;
  for (size_t cut = 0; cut <= journal.size(); ++cut) {
    if (cut > 0 && journal[cut - 1].kind == Kind::kAdded) {
      const char added = journal[cut - 1].added;
      users += added == 'u';
      messages += added == 'm';
      files += added == 'f';
    }
    if (cut % kImageStride != 0 && cut != journal.size()) continue;
    for (Unflushed keep : {Unflushed::kNone, Unflushed::kAll, Unflushed::kRandomSectors,
                           Unflushed::kRandomSectors}) {
      SCOPED_TRACE("cut before entry " + std::to_string(cut) + ", unflushed kept " +
                   std::to_string(static_cast<int>(keep)));
      io::DetachLog();
      const Files image = ImageAt(base, cut, keep, random);
      images_with_older_records += OlderRecordPastTheEnd(image.at(kLogName));
      WriteDirectory(dir, image);
      RecoverAsAfterAReboot();
      CheckImage(dir, users, messages, files);
      ++images;
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_EQ(users, kAdds);
  EXPECT_GT(images, static_cast<int>(2000 / kImageStride));
  if (GetParam().size < keyfile::redo::kDefaultCheckpointSize) {
    EXPECT_GT(checkpoints, 2u);
    EXPECT_GT(images_with_older_records, 0);  // the reused log was cut, and recovered
  }
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, PowerCut,
                         ::testing::Values(CheckpointCase{"AtEightMegabytes", keyfile::redo::kDefaultCheckpointSize},
                                           CheckpointCase{"EverySixteenKilobytes", 16u << 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
