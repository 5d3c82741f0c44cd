// The shared change counters across processes: a process whose cache of an
// index and a data file's header is warm sees another process's add, key
// change and key removal at its very next operation, and a writer killed
// after it advanced the counter, before or during its writes, leaves files
// that every process reads afresh and finds whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/io.h"
#include "recstore/keyfile/keyfile.h"
#include "store_env.h"
#include "support/child_process.h"

namespace {

using namespace keyfile;
using testsupport::SpawnChild;
using testsupport::WaitChild;
using Key = std::array<uint8_t, 8>;

constexpr uint16_t kDataTag = 940;
constexpr uint16_t kIndexTag = 941;
constexpr uint16_t kRecordLength = 64;
constexpr uint32_t kFirstKeys = 200;

Key MakeKey(uint32_t value) {
  Key k{};
  for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return k;
}

// Opens the test's data file and index in a process that did UDBINIT in the
// process directory, with the counters mapped; false on failure.
bool OpenPair(const std::string& dir, int16_t numbers[2]) {
  if (recstore::TakePoolEntries(2, numbers) != 0) return false;
  recstore::Store().pool[numbers[0]].tag = kDataTag;
  recstore::Store().pool[numbers[1]].tag = kIndexTag;
  recstore::MapChangeCounters();
  return KFOPEN(numbers[0], (dir + "/c.dat").c_str(), kModeShared) == 0 &&
         KFOPEN(numbers[1], (dir + "/c.idx").c_str(), kModeShared) == 0;
}

// Adds a record under `value`'s key; its position, or 0.
uint32_t AddRecord(const int16_t numbers[2], uint32_t value) {
  const uint32_t p = KFNEWREC(numbers[0]);
  if (p == 0) return 0;
  KFLOCKREC(numbers[0], 0, p);
  const Key k = MakeKey(value);
  return KFADDKEY(numbers[1], k.data(), p, 0) == 0 ? p : 0;
}

// args: process dir, test dir, what to do, value.
//   add V     adds a record under V
//   change V  moves the key of V's record to V + 1
//   remove V  removes V's key
CHILD_ROLE(counter_writer) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(10) != 0) return 1;
  int16_t n[2];
  if (!OpenPair(args[1], n)) return 2;
  const uint32_t v = static_cast<uint32_t>(std::stoul(args[3]));
  const Key k = MakeKey(v);
  if (args[2] == "add") return AddRecord(n, v) != 0 ? 0 : 3;
  const uint32_t p = KFEQUAL(n[1], k.data());
  if (p == 0) return 4;
  if (KFDELKEY(n[1], k.data(), p) != 0) return 5;
  if (args[2] == "change") {
    const Key moved = MakeKey(v + 1);
    if (KFADDKEY(n[1], moved.data(), p, 0) != 0) return 6;
  }
  return 0;
}

// A pwrite that kills its process: the writer dies after it advanced the
// counter and before its first write.
ssize_t DieInsteadOfWriting(int, const void*, size_t, off_t) {
  raise(SIGKILL);
  return -1;
}

void DieInSplit() { raise(SIGKILL); }

// args: process dir, test dir, "first write" or "split", first value.
// Adds records from the first value on until it is killed.
CHILD_ROLE(killed_writer) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(10) != 0) return 1;
  int16_t n[2];
  if (!OpenPair(args[1], n)) return 2;
  if (args[2] == "first write") {
    io::Calls calls = io::DefaultCalls();
    calls.pwrite = DieInsteadOfWriting;
    io::SetCalls(calls);
  } else {
    SetSplitHook(DieInSplit);
  }
  for (uint32_t v = static_cast<uint32_t>(std::stoul(args[3]));; v += 2) {
    if (AddRecord(n, v) == 0) return 3;
  }
}

class ChangeCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = storetest::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(KFCREATEDAT(files_[0], (dir_ + "/c.dat").c_str(), kRecordLength, 640, kModeShared), 0);
    ASSERT_EQ(KFCREATEIDX(files_[1], (dir_ + "/c.idx").c_str(), 8, 0, 0, 0, 4096, kModeShared), 0);
    recstore::MapChangeCounters();
    // The counters live in "dlock", which grew to hold them.
    ASSERT_GT(std::filesystem::file_size(storetest::ProcessDir() + "/dlock"), 64u * 1024);
    KFCLOSE(files_[0], 0);
    KFCLOSE(files_[1], 0);
    ASSERT_EQ(KFOPEN(files_[0], (dir_ + "/c.dat").c_str(), kModeShared), 0);
    ASSERT_EQ(KFOPEN(files_[1], (dir_ + "/c.idx").c_str(), kModeShared), 0);
    for (uint32_t v = 0; v < 2 * kFirstKeys; v += 2) {
      const int16_t n[2] = {files_[0], files_[1]};
      ASSERT_NE(AddRecord(n, v), 0u);
    }
    WarmUp();
  }

  // Reads every key and the count, so that this process keeps the index's
  // nodes and the data file's header.
  void WarmUp() {
    for (uint32_t v = 0; v < 2 * kFirstKeys; v += 2) {
      const Key k = MakeKey(v);
      ASSERT_NE(KFEQUAL(files_[1], k.data()), 0u);
    }
    ASSERT_EQ(KFCOUNT(files_[0]), static_cast<int32_t>(kFirstKeys));
  }

  int RunWriter(const std::string& role, const std::string& what, uint32_t value) {
    return WaitChild(SpawnChild(role, {storetest::ProcessDir(), dir_, what, std::to_string(value)}));
  }

  uint32_t Find(uint32_t value) {
    const Key k = MakeKey(value);
    return KFEQUAL(files_[1], k.data());
  }

  // Every key in order; an empty list with the error when the walk fails.
  std::vector<uint32_t> Walk() {
    std::vector<uint32_t> values;
    Key found{};
    for (uint32_t p = KFFIRST(files_[1], found.data()); p != 0; p = KFNEXT(files_[1], found.data())) {
      values.push_back(uint32_t{found[0]} << 24 | uint32_t{found[1]} << 16 |
                       uint32_t{found[2]} << 8 | found[3]);
    }
    EXPECT_EQ(ErrorCode(), 0);
    return values;
  }

  std::string dir_;
  storetest::PoolFiles files_{{kDataTag, kIndexTag}};
};

struct VisibleCase {
  const char* name;
  const char* what;
  uint32_t value;
  uint32_t gone;     // a key no longer found, or kNone
  uint32_t present;  // a key found now, or kNone
  int32_t count;     // records counted now
};
constexpr uint32_t kNone = ~0u;

class SeenAtOnce : public ChangeCounters, public ::testing::WithParamInterface<VisibleCase> {};

TEST_P(SeenAtOnce, AWarmCacheSeesAnotherProcesssChangeAtItsNextOperation) {
  const VisibleCase& c = GetParam();
  ASSERT_EQ(RunWriter("counter_writer", c.what, c.value), 0);
  if (c.gone != kNone) {
    EXPECT_EQ(Find(c.gone), 0u);
  }
  if (c.present != kNone) {
    EXPECT_NE(Find(c.present), 0u);
  }
  EXPECT_EQ(KFCOUNT(files_[0]), c.count);
  // A second change after this process read the first one.
  ASSERT_EQ(RunWriter("counter_writer", "add", 5001), 0);
  EXPECT_NE(Find(5001), 0u);
  EXPECT_EQ(KFCOUNT(files_[0]), c.count + 1);
  const std::vector<uint32_t> walked = Walk();
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  EXPECT_EQ(walked.size(), kFirstKeys + (c.count - static_cast<int32_t>(kFirstKeys)) + 1 -
                               (c.gone != kNone && c.present == kNone ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SeenAtOnce,
    ::testing::Values(VisibleCase{"add", "add", 3001, kNone, 3001, kFirstKeys + 1},
                      VisibleCase{"change", "change", 100, 100, 101, kFirstKeys},
                      VisibleCase{"remove", "remove", 100, 100, kNone, kFirstKeys}),
    [](const auto& info) { return std::string(info.param.name); });

class KilledWriter : public ChangeCounters, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledWriter, LeavesFilesThatAWarmCacheReadsAfreshAndFindsWhole) {
  EXPECT_EQ(RunWriter("killed_writer", GetParam(), 1), -SIGKILL);
  // Every key that was there is found, in order, with nothing foreign; at
  // most the keys the killed process added are new.
  const std::vector<uint32_t> walked = Walk();
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  for (uint32_t v = 0; v < 2 * kFirstKeys; v += 2) EXPECT_NE(Find(v), 0u) << v;
  for (uint32_t v : walked) EXPECT_TRUE(v % 2 == 0 || v < 4 * kFirstKeys) << v;
  // This process and another go on adding where the killed one stopped.
  const int16_t n[2] = {files_[0], files_[1]};
  const int32_t before = KFCOUNT(files_[0]);
  ASSERT_NE(AddRecord(n, 7001), 0u);
  ASSERT_EQ(RunWriter("counter_writer", "add", 7003), 0);
  EXPECT_NE(Find(7001), 0u);
  EXPECT_NE(Find(7003), 0u);
  EXPECT_EQ(KFCOUNT(files_[0]), before + 2);
  CheckReport report;
  EXPECT_EQ(KFCHECK(files_[1], &report), 0);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledWriter, ::testing::Values("first write", "split"),
                         [](const auto& info) {
                           return std::string(info.param) == "split" ? "InASplit"
                                                                     : "BeforeItsFirstWrite";
                         });

}  // namespace
