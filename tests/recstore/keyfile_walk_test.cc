// Walks across processes: while another process adds keys in bursts, a walk
// in this process or in others never skips a key that was there before it
// started, never repeats one and never goes back, whether its steps come
// from the nodes it kept or from the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"
#include "store_env.h"
#include "support/child_process.h"

namespace {

using namespace keyfile;
using Key = std::array<uint8_t, 8>;

constexpr uint32_t kEvenKeys = 1500;  // there from the start: 0, 2, 4, ...
constexpr uint32_t kBurst = 60;       // odd keys added between pauses
constexpr uint16_t kTag = 930;

Key MakeKey(uint32_t value) {
  Key k{};
  for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return k;
}

uint32_t ValueOf(const Key& k) {
  return uint32_t{k[0]} << 24 | uint32_t{k[1]} << 16 | uint32_t{k[2]} << 8 | k[3];
}

int16_t OpenShared(const std::string& path) {
  int16_t n = 0;
  if (recstore::TakePoolEntries(1, &n) != 0) return -1;
  recstore::Store().pool[n].tag = kTag;
  return KFOPEN(n, path.c_str(), 1) == 0 ? n : int16_t{-1};
}

// One whole walk, forward or back. Returns an empty string when it kept its
// promises: every even key once, in strict order, every value one that is
// or was being added, positions matching the keys; else what went wrong.
std::string CheckedWalk(int16_t file, bool forward, uint32_t* seen_total) {
  Key found{};
  std::vector<uint32_t> values;
  uint32_t p = forward ? KFFIRST(file, found.data()) : KFLAST(file, found.data());
  while (p != 0) {
    const uint32_t v = ValueOf(found);
    if (p != 1000 + v) return "key " + std::to_string(v) + " came with position " + std::to_string(p);
    if (!values.empty() && (forward ? v <= values.back() : v >= values.back())) {
      return "the walk went from " + std::to_string(values.back()) + " to " + std::to_string(v);
    }
    if (values.size() > 4 * kEvenKeys) return "the walk did not end";
    values.push_back(v);
    p = forward ? KFNEXT(file, found.data()) : KFPREV(file, found.data());
  }
  if (ErrorCode() != 0) return "the walk failed with error " + std::to_string(ErrorCode());
  uint32_t evens = 0;
  for (uint32_t v : values) {
    if (v >= 2 * kEvenKeys) return "foreign key " + std::to_string(v);
    if (v % 2 == 0) ++evens;
  }
  if (evens != kEvenKeys) return "the walk met " + std::to_string(evens) + " of the first keys";
  *seen_total = static_cast<uint32_t>(values.size());
  return "";
}

// Adds the odd keys in a shuffled order, in bursts with pauses between them
// so that walkers see both a file changing under them and a settled one.
CHILD_ROLE(add_odd_keys) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(10) != 0) return 1;
  const int16_t n = OpenShared(args[1]);
  if (n < 0) return 2;
  std::vector<uint32_t> odd;
  for (uint32_t i = 0; i < kEvenKeys; ++i) odd.push_back(2 * i + 1);
  std::shuffle(odd.begin(), odd.end(), std::mt19937(5));
  for (size_t i = 0; i < odd.size(); ++i) {
    if (KFADDKEY(n, MakeKey(odd[i]).data(), 1000 + odd[i], 0) != 0) return 3;
    if (i % kBurst == kBurst - 1) usleep(15000);
  }
  return 0;
}

// Walks until a walk sees every key; exit code 0 when every walk was sound.
CHILD_ROLE(walk_until_full) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(10) != 0) return 1;
  const int16_t n = OpenShared(args[1]);
  if (n < 0) return 2;
  const bool forward = args[2] == "forward";
  for (int round = 0; round < 100000; ++round) {
    uint32_t seen = 0;
    const std::string problem = CheckedWalk(n, forward, &seen);
    if (!problem.empty()) {
      fprintf(stderr, "%s\n", problem.c_str());
      return 4;
    }
    if (seen == 2 * kEvenKeys) return 0;
  }
  return 5;
}

TEST(WalksAcrossProcesses, AWalkNeverSkipsOrRepeatsWhileAnotherProcessAdds) {
  const std::string dir = storetest::FreshDir("walk_while_adding");
  const std::string path = dir + "/w.idx";
  storetest::PoolFiles files({kTag});
  ASSERT_EQ(KFCREATEIDX(files[0], path.c_str(), 8, 0, 0, 0, 4096, 1), 0);
  for (uint32_t i = 0; i < kEvenKeys; ++i) {
    ASSERT_EQ(KFADDKEY(files[0], MakeKey(2 * i).data(), 1000 + 2 * i, 0), 0);
  }
  usleep(30000);  // let the file settle, so the first walks may use kept nodes
  uint32_t seen = 0;
  ASSERT_EQ(CheckedWalk(files[0], true, &seen), "");  // fills this process's cache
  const std::string pdir = storetest::ProcessDir();
  const pid_t walkers[] = {
      testsupport::SpawnChild("walk_until_full", {pdir, path, "forward"}),
      testsupport::SpawnChild("walk_until_full", {pdir, path, "back"})};
  const pid_t adder = testsupport::SpawnChild("add_odd_keys", {pdir, path});
  // This process walks too, alternating directions, until the adder is done.
  bool forward = false;
  for (int round = 0; round < 200 && seen < 2 * kEvenKeys; ++round, forward = !forward) {
    ASSERT_EQ(CheckedWalk(files[0], forward, &seen), "") << "round " << round;
  }
  EXPECT_EQ(testsupport::WaitChild(adder), 0);
  for (pid_t w : walkers) EXPECT_EQ(testsupport::WaitChild(w), 0);
  ASSERT_EQ(CheckedWalk(files[0], true, &seen), "");
  EXPECT_EQ(seen, 2 * kEvenKeys);
  CheckReport report;
  EXPECT_EQ(KFCHECK(files[0], &report), 0);
  EXPECT_EQ(report.keys, 2 * kEvenKeys);
}

// A walk that stands on a key keeps going from it after another process
// added keys right after it and split its leaf.
CHILD_ROLE(add_range) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(10) != 0) return 1;
  const int16_t n = OpenShared(args[1]);
  if (n < 0) return 2;
  for (uint32_t v = std::stoul(args[2]); v < std::stoul(args[3]); v += 4) {
    if (KFADDKEY(n, MakeKey(v).data(), 1000 + v, 0) != 0) return 3;
  }
  return 0;
}

TEST(WalksAcrossProcesses, AStepAfterAnotherProcessSplitTheLeafSeesTheNewKeys) {
  const std::string dir = storetest::FreshDir("walk_after_split");
  const std::string path = dir + "/s.idx";
  storetest::PoolFiles files({kTag});
  ASSERT_EQ(KFCREATEIDX(files[0], path.c_str(), 8, 0, 0, 0, 4096, 1), 0);
  for (uint32_t v = 0; v < 400; v += 4) ASSERT_EQ(KFADDKEY(files[0], MakeKey(v).data(), 1000 + v, 0), 0);
  usleep(30000);
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "back");
    Key found{};
    const Key start = MakeKey(200);
    ASSERT_EQ(KFEQUAL(files[0], start.data()), 1200u);
    ASSERT_EQ(forward ? KFNEXT(files[0], found.data()) : KFPREV(files[0], found.data()),
              forward ? 1204u : 1196u);
    // Another process fills the gaps around the position with 2, 6, 10 ...
    const uint32_t from = forward ? 202 : 2;
    const uint32_t to = forward ? 400 : 198;
    ASSERT_EQ(testsupport::WaitChild(testsupport::SpawnChild(
                  "add_range", {storetest::ProcessDir(), path, std::to_string(from), std::to_string(to)})),
              0);
    uint32_t expected = forward ? 206 : 194;
    for (int i = 0; i < 5; ++i, expected = forward ? expected + 2 : expected - 2) {
      ASSERT_EQ(forward ? KFNEXT(files[0], found.data()) : KFPREV(files[0], found.data()),
                1000 + expected);
      ASSERT_EQ(ValueOf(found), expected);
    }
  }
}

}  // namespace
