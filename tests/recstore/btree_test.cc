// Index operations against a std::map model, with many keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "recstore/keyfile/keyfile.h"
#include <unistd.h>

#include "recstore.h"
#include "recstore/frame.h"
#include "store_env.h"
#include "support/child_process.h"

namespace {

using namespace keyfile;
using Key = std::array<uint8_t, 8>;

// Big-endian, so byte-wise order matches numeric order. Example: MakeKey(0x01020304, 5) is 01 02
// 03 04 00 00 00 05.
Key MakeKey(uint32_t value, uint32_t suffix = 0) {
  Key k{};
  for (int i = 0; i < 4; ++i) k[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) k[4 + i] = static_cast<uint8_t>(suffix >> (24 - 8 * i));
  return k;
}

enum class Order { kRandom, kAscending, kDescending };

struct TreeCase {
  const char* name;
  Order order;
  bool duplicates;
  int keys;
  // Only the random order reads value_range; the ordered cases set it to 0.
  uint32_t value_range;  // key values drawn below this (duplicates when small)
};

class BTreeModel : public ::testing::TestWithParam<TreeCase> {
 protected:
  void SetUp() override {
    dir_ = storetest::FreshDir(std::string("btree_") + GetParam().name);
    // 8-byte keys, with the fifth argument enabling duplicates for the duplicate cases.
    ASSERT_EQ(KFCREATEIDX(files_[0], (dir_ + "/t.idx").c_str(), 8, 0,
                          GetParam().duplicates ? 1 : 0, 0, 4096, 1),
              0);
  }

  // Adds the keys; the model maps stored key -> position.
  void Fill() {
    const TreeCase& c = GetParam();
    std::mt19937 rng(1234);
    std::vector<uint32_t> values(c.keys);
    for (int i = 0; i < c.keys; ++i) {
      // Ordered cases use i * 3 so there is room between keys for the just-below and just-above
      // probes.
      values[i] = c.order == Order::kRandom ? rng() % c.value_range : static_cast<uint32_t>(i * 3);
    }
    if (c.order == Order::kDescending) std::reverse(values.begin(), values.end());
    for (int i = 0; i < c.keys; ++i) {
      const uint32_t position = 1000 + static_cast<uint32_t>(i) * 16;
      const Key k = MakeKey(values[i], 0xFFFFFFFF);  // the suffix is replaced
      // With duplicates the index replaces the last four key bytes with the position, so equal
      // values stay distinct and sort by position; without duplicates the key is stored as given.
      const Key stored = c.duplicates ? MakeKey(values[i], position) : MakeKey(values[i], 0xFFFFFFFF);
      const int16_t rc = KFADDKEY(files_[0], k.data(), position, 0);
      // A repeated value in a unique index must be refused and must leave the model as it was; in
      // duplicate mode the positions differ, so each stored key is new.
      if (model_.count(stored)) {
        ASSERT_EQ(rc, kErrDuplicateKey);
      } else {
        ASSERT_EQ(rc, 0) << i;
        model_[stored] = position;
      }
    }
  }

  std::string dir_;
  storetest::PoolFiles files_{{910}};
  std::map<Key, uint32_t> model_;
};

TEST_P(BTreeModel, WalksBothWaysMatchTheModel) {
  Fill();
  Key found{};
  auto it = model_.begin();
  // KFNEXT continues from where the previous call left off; 0 marks the end, since every position
  // is at least 1000.
  for (uint32_t p = KFFIRST(files_[0], found.data()); p != 0; p = KFNEXT(files_[0], found.data())) {
    ASSERT_NE(it, model_.end());
    ASSERT_EQ(found, it->first);
    ASSERT_EQ(p, it->second);
    ++it;
  }
  // Running off the end is not an error.
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_EQ(it, model_.end());

  auto rit = model_.rbegin();
  for (uint32_t p = KFLAST(files_[0], found.data()); p != 0; p = KFPREV(files_[0], found.data())) {
    ASSERT_NE(rit, model_.rend());
    ASSERT_EQ(found, rit->first);
    ASSERT_EQ(p, rit->second);
    ++rit;
  }
  EXPECT_EQ(rit, model_.rend());
}

TEST_P(BTreeModel, SeeksAtEveryBoundaryMatchTheModel) {
  Fill();
  std::vector<Key> probes;
  probes.push_back(Key{});
  // The all-0xFF key sorts above every stored key, and the zero key below every one.
  probes.push_back(Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  int n = 0;
  for (const auto& [k, p] : model_) {
    // Only every seventh key is probed, to keep the run short.
    if (n++ % 7 != 0) continue;
    probes.push_back(k);                                      // exact
    Key below = k, above = k;
    // Decrements the 8-byte big-endian key with borrow: the loop goes on while a byte was 0 before
    // decrementing and wrapped to 0xFF. Example: ..05 00 becomes ..04 FF.
    for (int i = 7; i >= 0 && below[i]-- == 0; --i) {}        // just below
    // Increments with carry, going on while a byte wraps to 0.
    for (int i = 7; i >= 0 && ++above[i] == 0; --i) {}        // just above
    probes.push_back(below);
    probes.push_back(above);
    // The value with suffix 0; in duplicate mode this sorts below every entry with that value.
    probes.push_back(MakeKey(static_cast<uint32_t>(k[0] << 24 | k[1] << 16 | k[2] << 8 | k[3])));
  }
  Key found{};
  for (const Key& probe : probes) {
    auto ge = model_.lower_bound(probe);
    auto gt = model_.upper_bound(probe);
    // KFGTE matches lower_bound and KFGT matches upper_bound; KFLTE is the entry before
    // upper_bound and KFLT the entry before lower_bound.
    const uint32_t pge = KFGTE(files_[0], probe.data(), found.data());
    ASSERT_EQ(pge, ge == model_.end() ? 0u : ge->second);
    if (pge) {
      ASSERT_EQ(found, ge->first);
    }
    const uint32_t pgt = KFGT(files_[0], probe.data(), found.data());
    ASSERT_EQ(pgt, gt == model_.end() ? 0u : gt->second);
    const uint32_t plte = KFLTE(files_[0], probe.data(), found.data());
    ASSERT_EQ(plte, gt == model_.begin() ? 0u : std::prev(gt)->second);
    if (plte) {
      ASSERT_EQ(found, std::prev(gt)->first);
    }
    const uint32_t plt = KFLT(files_[0], probe.data(), found.data());
    ASSERT_EQ(plt, ge == model_.begin() ? 0u : std::prev(ge)->second);
    // The seek sets the walk position.
    if (plt && std::next(std::prev(ge)) != model_.end()) {
      ASSERT_EQ(KFNEXT(files_[0], found.data()), ge->second);
    }
    // In duplicate mode stored keys carry their positions, so exact lookup is compared only for
    // unique indexes.
    if (!GetParam().duplicates) {
      const uint32_t peq = KFEQUAL(files_[0], probe.data());
      ASSERT_EQ(peq, model_.count(probe) ? model_[probe] : 0u);
    }
  }
  EXPECT_EQ(ErrorCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BTreeModel,
    ::testing::Values(TreeCase{"random_unique", Order::kRandom, false, 30000, 1u << 30},
                      TreeCase{"ascending", Order::kAscending, false, 20000, 0},
                      TreeCase{"descending", Order::kDescending, false, 20000, 0},
                      TreeCase{"random_duplicates", Order::kRandom, true, 30000, 500},
                      TreeCase{"ascending_duplicates", Order::kAscending, true, 10000, 0},
                      TreeCase{"unique_with_repeats", Order::kRandom, false, 5000, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BTree, EmptyIndexFindsNothingWithoutError) {
  const std::string dir = storetest::FreshDir("btree_empty");
  storetest::PoolFiles files({911});
  ASSERT_EQ(KFCREATEIDX(files[0], (dir + "/e.idx").c_str(), 8, 0, 0, 0, 4096, 1), 0);
  Key k{}, found{};
  EXPECT_EQ(KFFIRST(files[0], found.data()), 0u);
  EXPECT_EQ(KFLAST(files[0], found.data()), 0u);
  // With nothing positioned and nothing stored, KFNEXT also returns 0.
  EXPECT_EQ(KFNEXT(files[0], found.data()), 0u);
  EXPECT_EQ(KFGTE(files[0], k.data(), found.data()), 0u);
  EXPECT_EQ(KFEQUAL(files[0], k.data()), 0u);
  EXPECT_EQ(ErrorCode(), 0);
}

TEST(BTree, DuplicatesKeepOnlyTheLeadingBytesAndSortByPosition) {
  const std::string dir = storetest::FreshDir("btree_dups");
  storetest::PoolFiles files({912});
  ASSERT_EQ(KFCREATEIDX(files[0], (dir + "/d.idx").c_str(), 6, 0, 1, 0, 128, 1), 0);
  const uint8_t key[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  ASSERT_EQ(KFADDKEY(files[0], key, 0x00030201, 0), 0);
  ASSERT_EQ(KFADDKEY(files[0], key, 0x00010000, 0), 0);
  // The same key at the same position is a duplicate even in a duplicate index.
  ASSERT_EQ(KFADDKEY(files[0], key, 0x00010000, 0), kErrDuplicateKey);
  uint8_t found[6];
  ASSERT_EQ(KFFIRST(files[0], found), 0x00010000u);
  // Only the leading two bytes survive, and the position fills the last four. The entry added
  // second comes first because its position is lower.
  const uint8_t first[6] = {0x12, 0x34, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(found, first, 6), 0);
  ASSERT_EQ(KFNEXT(files[0], found), 0x00030201u);
  const uint8_t second[6] = {0x12, 0x34, 0x00, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(found, second, 6), 0);
  EXPECT_EQ(KFNEXT(files[0], found), 0u);
  EXPECT_EQ(ErrorCode(), 0);
}

}  // namespace

namespace {

// Adds ascending keys and dies inside the n-th split, after the new node was
// linked and before the old one was cut down.
int splits_left = 0;
// Opens the index the parent created and adds ascending even keys without end, with a split hook
// that calls _exit(0) at the n-th split. A return of 0 therefore only comes from the hook; other
// codes mark setup failures.
CHILD_ROLE(die_in_split) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(10) != 0) return 1;
  int16_t n = 0;
  if (recstore::TakePoolEntries(1, &n) != 0) return 2;
  // Tag 913 is the one the parent's PoolFiles gives the same index.
  recstore::Store().pool[n].tag = 913;
  if (KFOPEN(n, args[1].c_str(), 1) != 0) return 3;
  splits_left = std::stoi(args[2]);
  SetSplitHook([] {
    // _exit skips destructors and atexit handlers, so the process stops as abruptly as a crash
    // would.
    if (--splits_left == 0) _exit(0);
  });
  for (uint32_t i = 0;; ++i) {
    // Even keys leave odd gaps for the parent to fill later.
    const Key k = MakeKey(i * 2);
    if (KFADDKEY(n, k.data(), 1000 + i, 0) != 0) return 4;
  }
}

class KilledInASplit : public ::testing::TestWithParam<int> {};

TEST_P(KilledInASplit, EveryEarlierKeyStaysReachableAndTheTreeTakesNewKeys) {
  const std::string dir = storetest::FreshDir("split_" + std::to_string(GetParam()));
  const std::string path = dir + "/k.idx";
  {
    storetest::PoolFiles files({913});
    ASSERT_EQ(KFCREATEIDX(files[0], path.c_str(), 8, 0, 0, 0, 4096, 1), 0);
  }
  ASSERT_EQ(testsupport::WaitChild(testsupport::SpawnChild(
                "die_in_split", {storetest::ProcessDir(), path, std::to_string(GetParam())})),
            0);
  storetest::PoolFiles files({913});
  ASSERT_EQ(KFOPEN(files[0], path.c_str(), 1), 0);
  std::map<Key, uint32_t> model;
  Key found{};
  uint32_t expected = 0;
  for (uint32_t p = KFFIRST(files[0], found.data()); p != 0; p = KFNEXT(files[0], found.data())) {
    // The i-th key must be MakeKey(2i) at position 1000 + i.
    ASSERT_EQ(found, MakeKey(expected * 2));  // ordered, no gaps, no stale copies
    ASSERT_EQ(p, 1000 + expected);
    model[found] = p;
    ++expected;
  }
  // More than ten keys must have survived before the death.
  ASSERT_GT(expected, 10u);
  // The odd keys land between the existing ones, in the half-split nodes too.
  for (uint32_t i = 0; i < expected; ++i) {
    const Key k = MakeKey(i * 2 + 1);
    ASSERT_EQ(KFADDKEY(files[0], k.data(), 5000 + i, 0), 0);
    model[k] = 5000 + i;
  }
  auto it = model.begin();
  for (uint32_t p = KFFIRST(files[0], found.data()); p != 0; p = KFNEXT(files[0], found.data())) {
    ASSERT_NE(it, model.end());
    ASSERT_EQ(found, it->first);
    ASSERT_EQ(p, it->second);
    ++it;
  }
  EXPECT_EQ(it, model.end());
  // Every key must also be found by exact lookup.
  for (const auto& [k, p] : model) ASSERT_EQ(KFEQUAL(files[0], k.data()), p);
}

// Each value is the split during which the child dies.
INSTANTIATE_TEST_SUITE_P(Splits, KilledInASplit, ::testing::Values(1, 2, 5, 9, 40, 41, 200));

}  // namespace
