// The redo log beside "dlock": a torn or damaged tail ends the replay, files
// gone or replaced are skipped, a log of this boot is not replayed, a
// checkpoint under four processes adding keeps every add (and the log it
// leaves still replays to the same store), recovery waits for the store to
// be free of other processes. (Mode off logs nothing: durability_test.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/keyfile/io.h"
#include "recstore/keyfile/redo_log.h"
#include "store_env.h"
#include "support/child_process.h"

namespace {

namespace io = keyfile::io;
namespace redo = keyfile::redo;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testsupport::SpawnChild;
using testsupport::WaitChild;

constexpr int16_t kArea = 7;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_ino);
}

std::string ThisBoot() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// Attaches this process to the store whose lock file is in `dir` (recovery
// runs there when no other process holds it), and back to its own on exit.
class AttachedTo {
 public:
  explicit AttachedTo(const std::string& dir) {
    io::DetachLog();
    rc_ = io::AttachLog((dir + "/dlock").c_str());
  }
  ~AttachedTo() {
    io::DetachLog();
    io::AttachLog((storetest::ProcessDir() + "/dlock").c_str());
  }
  AttachedTo(const AttachedTo&) = delete;
  AttachedTo& operator=(const AttachedTo&) = delete;
  int Result() const { return rc_; }

 private:
  int rc_;
};

// A store directory with an empty lock file and one 64-byte file of zeros.
std::string StoreWithOneFile(const std::string& name) {
  const std::string dir = storetest::FreshDir(name);
  storetest::WriteFileBytes(dir + "/dlock", {});
  storetest::WriteFileBytes(dir + "/f.bin", Bytes(64, 0));
  return dir;
}

// ---- torn and damaged tails --------------------------------------------------

struct LogWrite {
  const char* file;
  bool right_inode;
  uint64_t at;
  const char* text;  // nullptr: a truncation to `at`
};

// Writes to f.bin, one to a file that is gone, one to a file replaced since
// (another inode), a truncation last.
const LogWrite kWrites[] = {
    {"f.bin", true, 0, "AAAA"},   {"f.bin", true, 8, "BBBB"},  {"f.bin", true, 16, "CCCC"},
    {"gone.bin", true, 0, "DDDD"}, {"f.bin", false, 24, "EEEE"}, {"f.bin", true, 32, "FFFF"},
    {"f.bin", true, 48, nullptr},
};
constexpr int kWriteCount = static_cast<int>(std::size(kWrites));

// The log: a start record (boot `boot`) and kWrites; *starts receives where
// each write's record begins (and, last, the end).
Bytes BuildLog(const std::string& dir, const std::string& boot, std::vector<size_t>* starts) {
  Bytes log;
  redo::Encode(redo::Kind::kStart, boot, 0, 0, {}, log);
  const uint64_t inode = InodeOf(dir + "/f.bin");
  for (const LogWrite& w : kWrites) {
    starts->push_back(log.size());
    const uint64_t node = w.right_inode ? inode : inode + 1;
    if (w.text == nullptr) {
      redo::Encode(redo::Kind::kTruncate, w.file, node, w.at, {}, log);
    } else {
      redo::Encode(redo::Kind::kWrite, w.file, node, w.at, Text(w.text), log);
    }
  }
  starts->push_back(log.size());
  return log;
}

// f.bin after the first `whole` writes of kWrites are replayed.
Bytes Expected(int whole) {
  Bytes f(64, 0);
  for (int i = 0; i < whole; ++i) {
    const LogWrite& w = kWrites[i];
    if (std::strcmp(w.file, "f.bin") != 0 || !w.right_inode) continue;
    if (w.text == nullptr) {
      f.resize(w.at);
    } else {
      std::memcpy(f.data() + w.at, w.text, std::strlen(w.text));
    }
  }
  return f;
}

struct TailCase {
  const char* name;
  bool this_boot;
  // Damages the log; `starts` as BuildLog gives them.
  std::function<void(Bytes&, const std::vector<size_t>&)> damage;
  int replayed;  // the writes of kWrites found whole
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class TornTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(TornTail, RecoveryReplaysTheWholeRecordsBeforeIt) {
  const TailCase& c = GetParam();
  const std::string dir = StoreWithOneFile("torn_tail");
  std::vector<size_t> starts;
  Bytes log = BuildLog(dir, c.this_boot ? ThisBoot() : "an earlier boot", &starts);
  c.damage(log, starts);
  storetest::WriteFileBytes(dir + "/dlock.log", storetest::LogFile(log));
  {
    AttachedTo store(dir);
    ASSERT_EQ(store.Result(), 0);
  }
  EXPECT_EQ(storetest::ReadFileBytes(dir + "/f.bin"), Expected(c.replayed));
  EXPECT_FALSE(fs::exists(dir + "/gone.bin"));
  // The next epoch was begun: its start record alone, of this boot (the old
  // records left past it are of the epoch before).
  const Bytes after = storetest::LogRecords(storetest::ReadFileBytes(dir + "/dlock.log"));
  const auto records = redo::Parse(after);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, redo::Kind::kStart);
  EXPECT_EQ(records[0].path, ThisBoot());
}

void Nothing(Bytes&, const std::vector<size_t>&) {}

INSTANTIATE_TEST_SUITE_P(
    Tails, TornTail,
    ::testing::Values(
        TailCase{"Whole", false, Nothing, kWriteCount},
        TailCase{"LastRecordShortByOneByte", false,
                 [](Bytes& log, const std::vector<size_t>&) { log.pop_back(); }, kWriteCount - 1},
        TailCase{"CutInsideTheThirdHeader", false,
                 [](Bytes& log, const std::vector<size_t>& s) { log.resize(s[2] + 10); }, 2},
        TailCase{"AByteOfTheThirdChanged", false,
                 [](Bytes& log, const std::vector<size_t>& s) { log[s[3] - 1] ^= 0x20; }, 2},
        TailCase{"ThirdRecordZeroedLaterOnesWhole", false,
                 [](Bytes& log, const std::vector<size_t>& s) {
                   std::fill(log.begin() + static_cast<ptrdiff_t>(s[2]),
                             log.begin() + static_cast<ptrdiff_t>(s[3]), 0);
                 },
                 2},
        TailCase{"ZerosAfterTheEnd", false,
                 [](Bytes& log, const std::vector<size_t>&) { log.resize(log.size() + 4096, 0); },
                 kWriteCount},
        TailCase{"GarbageAfterTheEnd", false,
                 [](Bytes& log, const std::vector<size_t>&) {
                   for (int i = 0; i < 300; ++i) log.push_back(static_cast<uint8_t>(i * 37 + 11));
                 },
                 kWriteCount},
        // A log reused after a checkpoint: the records past its valid end are
        // of the epoch before.
        TailCase{"RecordsFromTheFifthOfAnOlderEpoch", false,
                 [](Bytes& log, const std::vector<size_t>& s) {
                   const Bytes rest(log.begin() + static_cast<ptrdiff_t>(s[4]), log.end());
                   log.resize(s[4]);
                   for (const redo::Record& r : redo::Parse(rest)) {
                     redo::Encode(r.kind, r.path, r.inode, r.at, r.bytes, log, redo::kFirstEpoch - 1);
                   }
                   ASSERT_EQ(log.size(), s.back());
                 },
                 4},
        // Only processes stopped: the kernel holds every write, nothing is replayed.
        TailCase{"BegunInThisBoot", true, Nothing, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a checkpoint under four processes adding ------------------------------

std::string Body(int id, int i) { return "body " + std::to_string(id) + ":" + std::to_string(i); }

CHILD_ROLE(log_adder) {
  storetest::EnterDir(args[0]);
  redo::SetCheckpointSize(std::stoull(args[4]));
  if (UDBINIT(20) != 0) return 1;
  const std::string& dir = args[1];
  const int id = std::stoi(args[2]);
  const int count = std::stoi(args[3]);
  int16_t m = -1;
  if (MDBOPEN(dir.c_str(), kArea, 1, &m) != 0) return 2;
  for (int i = 0; i < count; ++i) {
    MessageRecord msg;
    std::memset(&msg, 0, sizeof msg);
    std::snprintf(msg.MsgKeyName, sizeof msg.MsgKeyName, "P%d", id);
    const std::string body = Body(id, i) + std::string(200 + i % 700, 'x');
    msg.MsgTextLength = static_cast<uint16_t>(body.size());
    if (MDBADD(&msg, body.c_str(), m) != 0) return 3;
  }
  MDBCLOSE(m);
  std::ofstream(dir + "/checkpoints." + args[2]) << redo::CheckpointsDone();
  return 0;
}

// Every message numbered 1..expected, each body whole and added once.
void ExpectEveryMessage(const std::string& dir, int processes, int each) {
  int16_t m = -1;
  ASSERT_EQ(MDBOPEN(dir.c_str(), kArea, 0, &m), 0);
  std::set<std::string> bodies;
  MessageRecord msg;
  int32_t number = 0;
  for (int16_t rc = MDBFINDSEQ(&msg, kWalkFirst, 2, m); rc == 0;
       rc = MDBFINDSEQ(&msg, kWalkNext, 2, m)) {
    EXPECT_EQ(msg.MsgNumber, ++number);
    std::string body(msg.MsgTextLength, '\0');
    ASSERT_EQ(MDBREADTEXT(&msg, body.data(), m), 0);
    bodies.insert(body.substr(0, body.find('x')));
  }
  EXPECT_EQ(number, processes * each);
  for (int id = 1; id <= processes; ++id) {
    for (int i = 0; i < each; ++i) EXPECT_EQ(bodies.count(Body(id, i)), 1u) << Body(id, i);
  }
  MDBCLOSE(m);
}

TEST(RedoLog, ACheckpointUnderFourProcessesAddingKeepsEveryAdd) {
  constexpr int kProcesses = 4, kEach = 150;
  const std::string dir = storetest::FreshDir("checkpoint_four");
  const std::string checkpoint_size = std::to_string(32u << 10);
  std::vector<pid_t> pids;
  for (int id = 1; id <= kProcesses; ++id) {
    pids.push_back(SpawnChild("log_adder", {storetest::ProcessDir(), dir, std::to_string(id),
                                            std::to_string(kEach), checkpoint_size}));
  }
  for (pid_t pid : pids) EXPECT_EQ(WaitChild(pid, 110), 0);
  uint64_t checkpoints = 0;
  for (int id = 1; id <= kProcesses; ++id) {
    uint64_t n = 0;
    std::ifstream(dir + "/checkpoints." + std::to_string(id)) >> n;
    checkpoints += n;
  }
  EXPECT_GT(checkpoints, 4u);
  ExpectEveryMessage(dir, kProcesses, kEach);

  // What the log holds after the checkpoints replays onto the files as they
  // are to the same store (as after a reboot).
  const std::string log_path = storetest::ProcessDir() + "/dlock.log";
  io::DetachLog();
  storetest::WriteFileBytes(log_path,
                            storetest::BegunInAnEarlierBoot(storetest::ReadFileBytes(log_path)));
  ASSERT_EQ(io::AttachLog((storetest::ProcessDir() + "/dlock").c_str()), 0);
  ExpectEveryMessage(dir, kProcesses, kEach);
}

// ---- recovery waits for the store to be free --------------------------------

CHILD_ROLE(store_holder) {
  storetest::EnterDir(args[0]);
  if (io::AttachLog("dlock") != 0) return 1;
  std::ofstream("attached") << 1;
  for (int i = 0; i < 60000 && !fs::exists("release"); ++i) usleep(1000);
  return fs::exists("release") ? 0 : 2;
}

TEST(RedoLog, RecoveryIsSkippedWhileAnotherProcessHoldsTheStore) {
  const std::string dir = StoreWithOneFile("held");
  const pid_t holder = SpawnChild("store_holder", {dir});
  for (int i = 0; i < 30000 && !fs::exists(dir + "/attached"); ++i) usleep(1000);
  ASSERT_TRUE(fs::exists(dir + "/attached"));

  Bytes log;
  redo::Encode(redo::Kind::kStart, "an earlier boot", 0, 0, {}, log);
  redo::Encode(redo::Kind::kWrite, "f.bin", InodeOf(dir + "/f.bin"), 0, Text("XXXX"), log);
  // The records replaced, the shared page kept as the holder made it.
  const Bytes file = storetest::LogFile(log, storetest::ReadFileBytes(dir + "/dlock.log"));
  storetest::WriteFileBytes(dir + "/dlock.log", file);
  {
    AttachedTo store(dir);
    ASSERT_EQ(store.Result(), 0);
    EXPECT_EQ(storetest::ReadFileBytes(dir + "/f.bin"), Bytes(64, 0));
    EXPECT_EQ(storetest::ReadFileBytes(dir + "/dlock.log"), file);
  }
  std::ofstream(dir + "/release") << 1;
  EXPECT_EQ(WaitChild(holder), 0);
  {
    AttachedTo store(dir);  // the store is free now: recovered
    ASSERT_EQ(store.Result(), 0);
  }
  Bytes expected(64, 0);
  std::memcpy(expected.data(), "XXXX", 4);
  EXPECT_EQ(storetest::ReadFileBytes(dir + "/f.bin"), expected);
}

}  // namespace
