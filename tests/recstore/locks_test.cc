// UDBINIT, the handle pool, the store semaphore, the lock-file protocol
// across processes, and several processes adding to (or killed while adding
// to) the same files.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"
#include "store_env.h"
#include "support/child_process.h"

namespace {

using namespace keyfile;
using testsupport::SpawnChild;
using testsupport::WaitChild;

// Reads a whole file as raw bytes; a file that cannot be opened reads as empty.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own directory, so fixtures never share files or lock bytes on disk.
std::string TestDirName() {
  return std::string("lock_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Polls every millisecond with no time limit, so a child that never makes the file leaves the test
// waiting.
void WaitForFile(const std::string& path) {
  while (!Exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- UDBINIT in fresh processes ------------------------------------------

CHILD_ROLE(init_runs) {
  storetest::EnterDir(args[0]);
  // Standard output goes to out.txt in the test directory, so the parent can compare the printed
  // messages exactly.
  if (!freopen("out.txt", "w", stdout)) return 90;
  const int16_t files = static_cast<int16_t>(std::stoi(args[1]));
  const int16_t first = UDBINIT(files);
  const int16_t second = UDBINIT(3);
  fflush(stdout);
  // All three results are packed into the exit code. In "toolarge" the first call returns 1 and
  // the second 0, and the pool size is then 4, not 257, so the code is 10 + 0 + 5 = 15.
  return first * 10 + second + (recstore::Store().pool_size == files + 1 ? 0 : 5);
}

struct InitCase {
  const char* name;
  int files;
  bool dlock_is_directory;
  int exit_code;  // first result x 10 + second result (+5 unless pool size = files + 1)
  const char* output;
};

class UdbInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(UdbInit, ResultsMessagesAndLockFile) {
  const InitCase& c = GetParam();
  const std::string dir = storetest::FreshDir(std::string("init_") + c.name);
  // A directory named dlock stands where the lock file must go, so each UDBINIT call prints the
  // error-12 message.
  if (c.dlock_is_directory) std::filesystem::create_directory(dir + "/dlock");
  EXPECT_EQ(WaitChild(SpawnChild("init_runs", {dir, std::to_string(c.files)})), c.exit_code);
  EXPECT_EQ(Slurp(dir + "/out.txt"), c.output);
  if (c.exit_code == 0) {
    // A successful UDBINIT leaves a lock file of exactly 128 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir + "/dlock"), 128u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdbInit,
    ::testing::Values(
        InitCase{"pool256", 255, false, 0, ""},
        // Pool size stays 0: the second call initialises (with 3 files).
        InitCase{"toolarge", 256, false, 10 + 0 + 5, "Error: handle pool size exceeded maximum\n"},
        InitCase{"nolockfile", 5, true, 11 + 5, "\nError: Database lock file init error code 12\n"
                                                "\nError: Database lock file init error code 12\n"}),
    [](const auto& info) { return std::string(info.param.name); });

CHILD_ROLE(pool_entries) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(9) != 0) return 1;
  int16_t nine[9], one[1];
  if (recstore::TakePoolEntries(9, nine) != 0) return 2;
  for (int i = 0; i < 9; ++i) {
    // Entry 0 is never handed out, so nine entries taken from a pool of nine come back as 1 to 9,
    // each owned by this process.
    if (nine[i] != i + 1) return 3;
    if (recstore::Store().pool[nine[i]].owner != static_cast<uint16_t>(getpid())) return 4;
  }
  // Entry 0 keeps owner 1, which marks it as permanently taken.
  if (recstore::Store().pool[0].owner != 1) return 5;
  if (recstore::TakePoolEntries(1, one) != 1) return 6;
  const int16_t some[2] = {3, 7};
  recstore::GivePoolEntries(2, some);
  // With only 3 and 7 free, a request for three fails and takes none of them. Entry 3 still shows
  // owner 0, and the two-entry request that follows gets 3 and 7 in ascending order.
  if (recstore::TakePoolEntries(3, nine) != 1) return 7;          // only 2 free
  if (recstore::Store().pool[3].owner != 0) return 8;             // nothing kept
  if (recstore::TakePoolEntries(2, nine) != 0 || nine[0] != 3 || nine[1] != 7) return 9;
  return 0;
}

TEST(Pool, EntriesAreTakenLowestFirstAndAllOrNothing) {
  // The test runs in a child, so UDBINIT meets a pool that has not been set up before.
  EXPECT_EQ(WaitChild(SpawnChild("pool_entries", {storetest::FreshDir("pool")})), 0);
}

TEST(Frame, ReverseBytesTurnsLittleEndianIntoKeyOrder) {
  uint8_t b[5] = {1, 2, 3, 4, 5};
  // Only the first four bytes are reversed in place; the fifth is left alone.
  recstore::ReverseBytes(b, 4);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 5), (std::vector<uint8_t>{4, 3, 2, 1, 5}));
  int32_t n = 0x01020304;
  recstore::ReverseBytes(&n, 4);
  // On a little-endian machine, 0x01020304 is stored as 04 03 02 01, and reversing it puts the
  // most significant byte first. Byte comparison then follows numeric order.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&n)[0], 1);
}

TEST(Frame, AStoreSemaphoreHeldTooLongIsClearedAndTheCallerGoesOn) {
  storetest::ProcessDir();
  recstore::SetStoreWaitLimit(20);
  // This thread never calls LeaveStore before `join`. The other thread can therefore finish only
  // if EnterStore gives up at the wait limit and clears the semaphore; otherwise the test hangs.
  recstore::EnterStore();  // held by this thread and never left in time
  std::atomic<bool> holding{true};
  bool entered_while_held = false;
  std::thread other([&] {
    recstore::EnterStore();  // gives up waiting at the limit, clears and takes it
    entered_while_held = holding.load();
    recstore::LeaveStore();
  });
  other.join();
  // `holding` turns false only after `join`, so a true reading proves the other thread entered
  // while this thread still held the semaphore.
  holding = false;
  recstore::LeaveStore();
  // The wait limit is put back so later tests use the usual value.
  recstore::SetStoreWaitLimit(5000);
  // The other caller got in while this thread still held the semaphore: the
  // limit passed and the semaphore was cleared for it.
  EXPECT_TRUE(entered_while_held);
}

TEST(Frame, DirectoryPartAppendsTheSeparator) {
  // Null and empty paths both give an empty directory; any other path ends with exactly one
  // separator.
  EXPECT_EQ(recstore::DirectoryPart(nullptr), "");
  EXPECT_EQ(recstore::DirectoryPart(""), "");
  EXPECT_EQ(recstore::DirectoryPart("/bbs"), "/bbs/");
  EXPECT_EQ(recstore::DirectoryPart("/bbs/"), "/bbs/");
}

// ---- the lock-file protocol across processes -----------------------------

off_t LockOffset(uint32_t tag, uint32_t unit) { return (off_t{tag} << 21) + unit; }

// Holds one byte of dlock until killed.
CHILD_ROLE(hold_byte) {
  const int fd = open((args[0] + "/dlock").c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = std::stoll(args[1]);
  fl.l_len = 1;
  // This is an open-file-description lock on one byte of dlock. It stays held as long as the
  // descriptor is open, so it is dropped when the process is killed.
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) return 1;
  // The ready file is written only after the lock is held, so Hold knows the byte is taken once
  // the file appears.
  std::ofstream(args[2]) << "held";
  pause();
  return 0;
}

// Exit 0 when another process holds the byte, 1 when it is free.
CHILD_ROLE(probe_byte) {
  const int fd = open((args[0] + "/dlock").c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = std::stoll(args[1]);
  fl.l_len = 1;
  if (fd < 0 || fcntl(fd, F_OFD_GETLK, &fl) != 0) return 2;
  // F_OFD_GETLK leaves l_type as F_UNLCK when no other description holds a conflicting lock. The
  // probe runs as its own process, so locks held by the test process count as held.
  return fl.l_type == F_UNLCK ? 1 : 0;
}

class LockProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = storetest::FreshDir(TestDirName());
    ASSERT_EQ(KFCREATEDAT(files_[0], (dir_ + "/l.dat").c_str(), 100, 200, 1), 0);
    ASSERT_EQ(KFCREATEIDX(files_[1], (dir_ + "/l.idx").c_str(), 8, 0, 0, 0, 4096, 1), 0);
    // Retries pause only 10 microseconds, which keeps the lock-failure tests quick; TearDown
    // restores 1000.
    recstore::SetLockPause(std::chrono::microseconds(10));
  }
  void TearDown() override { recstore::SetLockPause(std::chrono::microseconds(1000)); }

  pid_t Hold(off_t offset) {
    const std::string ready = dir_ + "/held" + std::to_string(offset);
    // The ready-file name includes the offset, so holders of different bytes never mistake each
    // other's signal.
    const pid_t pid = SpawnChild("hold_byte", {storetest::ProcessDir(), std::to_string(offset), ready});
    WaitForFile(ready);
    return pid;
  }
  static void Release(pid_t pid) {
    // SIGKILL closes the holder's descriptor, which frees its byte; reaping it makes sure the lock
    // is gone before the test goes on.
    kill(pid, SIGKILL);
    WaitChild(pid);
  }
  static int Probe(off_t offset) {
    return WaitChild(SpawnChild("probe_byte", {storetest::ProcessDir(), std::to_string(offset)}));
  }

  // The tag chooses a region of the lock file. LockOffset(1500, 2) is 1500 * 2097152 + 2 =
  // 3145728002, the byte for record 2 of the data file.
  static constexpr uint16_t kDataTag = 1500;
  static constexpr uint16_t kIndexTag = 1501;
  std::string dir_;
  storetest::PoolFiles files_{{kDataTag, kIndexTag}};
};


TEST_F(LockProtocol, AHeldHeaderByteMakesAllocationFailWith42) {
  // Unit 0 in the data file's region is the header byte, which allocation has to lock.
  const pid_t holder = Hold(LockOffset(kDataTag, 0));
  EXPECT_EQ(KFNEWREC(files_[0]), 0u);
  EXPECT_EQ(ErrorCode(), kErrRecordLock);
  EXPECT_NE(SystemError(), 0);
  // A failed allocation leaves the active count unchanged.
  EXPECT_EQ(KFCOUNT(files_[0]), 0);  // nothing was allocated
  Release(holder);
  EXPECT_EQ(KFNEWREC(files_[0]), 200u);
  EXPECT_EQ(KFCOUNT(files_[0]), 1);
}

TEST_F(LockProtocol, ARecordLockIsTheRecordNumberInTheFilesTagAndNeverWaits) {
  // The record at 200 with 100-byte records is record number 2. KFNEWREC hands it back already
  // locked, which the first probe confirms.
  const uint32_t p = KFNEWREC(files_[0]);  // record number 2, locked for us
  ASSERT_EQ(p, 200u);
  EXPECT_EQ(Probe(LockOffset(kDataTag, 2)), 0);
  ASSERT_EQ(KFLOCKREC(files_[0], 0, p), 0);
  EXPECT_EQ(Probe(LockOffset(kDataTag, 2)), 1);
  // Mode 3 locks the record again and mode 0 releases it, as the probes after each call show.
  ASSERT_EQ(KFLOCKREC(files_[0], 3, p), 0);
  EXPECT_EQ(Probe(LockOffset(kDataTag, 2)), 0);
  ASSERT_EQ(KFLOCKREC(files_[0], 0, p), 0);

  const pid_t holder = Hold(LockOffset(kDataTag, 2));
  // With a ten-second pause, any retry would stall the test, so a prompt 42 shows the record lock
  // fails on the first try.
  recstore::SetLockPause(std::chrono::seconds(10));  // a retry would hang the test
  EXPECT_EQ(KFLOCKREC(files_[0], 3, p), kErrRecordLock);
  Release(holder);
  EXPECT_EQ(KFLOCKREC(files_[0], 3, p), 0);
  EXPECT_EQ(KFLOCKREC(files_[0], 0, p), 0);
}

TEST_F(LockProtocol, AHeldIndexNodeMakesIndexOperationsFailWith50) {
  uint8_t key[8] = {1};
  ASSERT_EQ(KFADDKEY(files_[1], key, 200, 0), 0);
  // Unit 0 in the index's region is the header node, which both the add and the find have to lock.
  const pid_t holder = Hold(LockOffset(kIndexTag, 0));
  EXPECT_EQ(KFADDKEY(files_[1], key, 300, 0), kErrNodeLock);
  EXPECT_EQ(KFEQUAL(files_[1], key), 0u);
  EXPECT_EQ(ErrorCode(), kErrNodeLock);
  Release(holder);
  // After the holder is gone the find returns the original position 200; the add of 300 that was
  // refused changed nothing.
  EXPECT_EQ(KFEQUAL(files_[1], key), 200u);
}

TEST_F(LockProtocol, TagsBeyond2047WrapOntoTheOffsetsOfLowerTags) {
  const pid_t holder = Hold(LockOffset(kDataTag, 0));
  // A tag of 1500 + 2048 lands on the same lock bytes as 1500, so only the tag's low 11 bits pick
  // the region. The tag is set back at the end so TearDown and later steps use 1500.
  recstore::Store().pool[files_[0]].tag = kDataTag + 2048;
  EXPECT_EQ(KFNEWREC(files_[0]), 0u);
  EXPECT_EQ(ErrorCode(), kErrRecordLock);
  Release(holder);
  EXPECT_EQ(KFNEWREC(files_[0]), 200u);
  recstore::Store().pool[files_[0]].tag = kDataTag;
}

// ---- several processes on the same files ---------------------------------

constexpr uint16_t kSharedTags[3] = {1600, 1601, 1602};
constexpr uint16_t kRecordLength = 256;

struct SharedFiles {
  // Pool numbers of the data file, the unique-key index and the duplicate-key index, in that
  // order.
  int16_t numbers[3];
};

bool OpenShared(const std::string& dir, SharedFiles* f) {
  if (recstore::TakePoolEntries(3, f->numbers) != 0) return false;
  // Every process must give the three files the same tags as SetUp does, or their locks fall on
  // different bytes and do not exclude each other.
  for (int i = 0; i < 3; ++i) recstore::Store().pool[f->numbers[i]].tag = kSharedTags[i];
  return KFOPEN(f->numbers[0], (dir + "/s.dat").c_str(), 1) == 0 &&
         KFOPEN(f->numbers[1], (dir + "/u.idx").c_str(), 1) == 0 &&
         KFOPEN(f->numbers[2], (dir + "/d.idx").c_str(), 1) == 0;
}

std::array<uint8_t, 8> UniqueKey(uint32_t id, uint32_t i) {
  // The id goes in the bits from 20 up and the add number in the low 20 bits. For example, id 3
  // and add 5 give 0x00300005, whose bytes 00 30 00 05 sort in numeric order.
  const uint32_t v = id << 20 | i;
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v), 0, 0, 0, 0};
}

std::array<uint8_t, kRecordLength> RecordFor(uint32_t id, uint32_t i) {
  std::array<uint8_t, kRecordLength> r;
  // The bytes depend on the id, the add number and the offset, so a record read back shows which
  // add wrote it.
  for (size_t b = 0; b < r.size(); ++b) r[b] = static_cast<uint8_t>(id * 31 + i * 7 + b);
  return r;
}

// Adds records with a unique and a duplicate key each, the way the databases
// do; appends the number of each completed add to a log. count 0 = forever.
CHILD_ROLE(adder) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(20) != 0) return 1;
  SharedFiles f;
  if (!OpenShared(args[1], &f)) return 2;
  const uint32_t id = static_cast<uint32_t>(std::stoul(args[2]));
  const uint32_t count = static_cast<uint32_t>(std::stoul(args[3]));
  // O_APPEND puts each 4-byte entry at the end of the log, after any entries written before.
  const int log = open(args[4].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  for (uint32_t i = 0; count == 0 || i < count; ++i) {
    const uint32_t p = KFNEWREC(f.numbers[0]);
    // Each failing step has its own exit code: 10 plus the error for allocation, 120 plus the
    // result for either index add.
    if (p == 0) return 10 + ErrorCode() % 100;
    const auto record = RecordFor(id, i);
    if (KFWRITEREC(f.numbers[0], p, record.data()) != 0) return 3;
    const auto key = UniqueKey(id, i);
    if (int rc = KFADDKEY(f.numbers[1], key.data(), p, 0); rc != 0) return 120 + rc % 100;
    // Only the first byte varies (i % 50), so the duplicate index gets 50 distinct keys, each
    // repeated many times.
    const uint8_t dup[8] = {static_cast<uint8_t>(i % 50)};
    if (int rc = KFADDKEY(f.numbers[2], dup, p, 0); rc != 0) return 120 + rc % 100;
    // The record lock KFNEWREC took is released only after both keys are in.
    KFLOCKREC(f.numbers[0], 0, p);
    // An add is logged only when its record and both keys are written. A kill before this point
    // leaves that add out of the log.
    if (write(log, &i, sizeof i) != sizeof i) return 4;
  }
  return 0;
}

class SharedAdds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = storetest::FreshDir(TestDirName());
    SharedFiles& f = files_;
    ASSERT_EQ(recstore::TakePoolEntries(3, f.numbers), 0);
    for (int i = 0; i < 3; ++i) recstore::Store().pool[f.numbers[i]].tag = kSharedTags[i];
    ASSERT_EQ(KFCREATEDAT(f.numbers[0], (dir_ + "/s.dat").c_str(), kRecordLength, 4096, 1), 0);
    ASSERT_EQ(KFCREATEIDX(f.numbers[1], (dir_ + "/u.idx").c_str(), 8, 0, 0, 0, 4096, 1), 0);
    // u.idx is created with 0 as the fifth argument and d.idx with 1, matching the unique and
    // duplicate keys the adders put in them.
    ASSERT_EQ(KFCREATEIDX(f.numbers[2], (dir_ + "/d.idx").c_str(), 8, 0, 1, 0, 4096, 1), 0);
  }
  void TearDown() override {
    for (int16_t n : files_.numbers) KFCLOSE(n, 0);
    recstore::GivePoolEntries(3, files_.numbers);
  }

  void Reopen() {
    // All three files are closed and reopened on the same pool numbers before each round of
    // checks.
    for (int16_t n : files_.numbers) ASSERT_EQ(KFCLOSE(n, 0), 0);
    ASSERT_EQ(KFOPEN(files_.numbers[0], (dir_ + "/s.dat").c_str(), 1), 0);
    ASSERT_EQ(KFOPEN(files_.numbers[1], (dir_ + "/u.idx").c_str(), 1), 0);
    ASSERT_EQ(KFOPEN(files_.numbers[2], (dir_ + "/d.idx").c_str(), 1), 0);
  }

  std::vector<uint32_t> Logged(uint32_t id) {
    const std::string bytes = Slurp(LogName(id));
    // Dividing by 4 drops a partly written last entry, so only whole logged adds count.
    std::vector<uint32_t> done(bytes.size() / 4);
    if (!done.empty()) std::memcpy(done.data(), bytes.data(), done.size() * 4);
    return done;
  }
  std::string LogName(uint32_t id) { return dir_ + "/log" + std::to_string(id); }

  // Every logged add is found by its unique key with its record intact, and
  // both indexes walk in order.
  void CheckAdds(uint32_t id, std::set<uint32_t>* positions) {
    for (uint32_t i : Logged(id)) {
      const auto key = UniqueKey(id, i);
      // Each logged add must be found by its unique key, and the record at that position must hold
      // exactly the bytes that add wrote.
      const uint32_t p = KFEQUAL(files_.numbers[1], key.data());
      ASSERT_NE(p, 0u) << "process " << id << " add " << i;
      std::array<uint8_t, kRecordLength> record;
      ASSERT_EQ(KFREADREC(files_.numbers[0], p, record.data()), 0);
      ASSERT_EQ(record, RecordFor(id, i));
      positions->insert(p);
    }
  }

  void CheckWalkOrdered(int16_t index, std::set<uint32_t>* seen) {
    std::array<uint8_t, 8> found{}, previous{};
    bool first = true;
    for (uint32_t p = KFFIRST(index, found.data()); p != 0; p = KFNEXT(index, found.data())) {
      if (!first) {
        ASSERT_LT(previous, found);
      }
      first = false;
      previous = found;
      seen->insert(p);
    }
    // A walk also stops when an error occurs, so ErrorCode tells a real end from a failed step.
    ASSERT_EQ(ErrorCode(), 0);
  }

  std::string dir_;
  SharedFiles files_{};
};

TEST_F(SharedAdds, FourProcessesAddingAtOnceLoseNothing) {
  constexpr uint32_t kEach = 400;
  std::vector<pid_t> pids;
  for (uint32_t id = 1; id <= 4; ++id) {
    pids.push_back(SpawnChild("adder", {storetest::ProcessDir(), dir_, std::to_string(id),
                                        std::to_string(kEach), LogName(id)}));
  }
  // After all four adders finish, the data file holds 4 * 400 = 1600 active records.
  for (pid_t pid : pids) EXPECT_EQ(WaitChild(pid, 110), 0);
  EXPECT_EQ(KFCOUNT(files_.numbers[0]), static_cast<int32_t>(4 * kEach));
  std::set<uint32_t> positions;
  for (uint32_t id = 1; id <= 4; ++id) {
    EXPECT_EQ(Logged(id).size(), kEach);
    CheckAdds(id, &positions);
  }
  EXPECT_EQ(positions.size(), 4 * kEach);  // no record position handed out twice
  std::set<uint32_t> unique_walk, dup_walk;
  CheckWalkOrdered(files_.numbers[1], &unique_walk);
  CheckWalkOrdered(files_.numbers[2], &dup_walk);
  // Both walks hold exactly the logged positions: no add is missing from an index and no extra
  // entry appears.
  EXPECT_EQ(unique_walk, positions);
  EXPECT_EQ(dup_walk, positions);
}

TEST_F(SharedAdds, ProcessesKilledInTheMiddleOfAddsLoseOnlyTheirLastAdd) {
  std::mt19937 rng(99);
  constexpr uint32_t kRounds = 12;
  for (uint32_t id = 1; id <= kRounds; ++id) {
    const pid_t pid = SpawnChild(
        "adder", {storetest::ProcessDir(), dir_, std::to_string(id), "0", LogName(id)});
    // The log is opened before the first add, so its appearance means the child is running.
    WaitForFile(LogName(id));
    // Each adder is killed 2 to 42 milliseconds after it starts, somewhere in the middle of an
    // add.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
    kill(pid, SIGKILL);
    // WaitChild reports death by a signal as the negated signal number.
    EXPECT_EQ(WaitChild(pid), -SIGKILL);
    Reopen();
    std::set<uint32_t> positions;
    // Every add logged by this process and by all earlier killed processes must still be found
    // intact.
    for (uint32_t earlier = 1; earlier <= id; ++earlier) CheckAdds(earlier, &positions);
    std::set<uint32_t> unique_walk, dup_walk;
    CheckWalkOrdered(files_.numbers[1], &unique_walk);
    CheckWalkOrdered(files_.numbers[2], &dup_walk);
    for (uint32_t p : positions) {
      ASSERT_TRUE(unique_walk.count(p));
      ASSERT_TRUE(dup_walk.count(p));
    }
    // At most the add in progress is missing from the walks.
    EXPECT_LE(static_cast<size_t>(KFCOUNT(files_.numbers[0])), unique_walk.size() + id);
  }
}

}  // namespace
