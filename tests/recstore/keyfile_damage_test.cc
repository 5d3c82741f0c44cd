// Damaged files: single- and two-byte damage at many offsets of a real index
// (and of a user database's name index) never makes a walk or a find hang or
// run out of order; each answer is an error 45 or drawn from what the file
// held, and KFCHECK finds what made an operation fail.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/keyfile/keyfile.h"
#include "store_env.h"

namespace {

using namespace keyfile;
using Key = std::array<uint8_t, 8>;
using Model = std::map<Key, uint32_t>;

constexpr int kKeys = 1200;

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What one walk or series of finds met on a damaged index.
struct Outcome {
  bool bad_file = false;  // some operation failed with 45
  int foreign = 0;        // answers not among the keys the index held
  std::string failure;    // a broken promise (empty = none)
};

bool Ordered(const Key& before, const Key& after, bool forward) {
  return forward ? before < after : after < before;
}

// Walks the whole index one way, at most `limit` steps.
void Walk(int16_t file, const Model& model, bool forward, Outcome* out) {
  const size_t limit = model.size() * 2 + 16;
  Key found{}, last{};
  size_t steps = 0;
  uint32_t p = forward ? KFFIRST(file, found.data()) : KFLAST(file, found.data());
  while (p != 0) {
    if (++steps > limit) {
      out->failure = "the walk did not end";
      return;
    }
    if (steps > 1 && !Ordered(last, found, forward)) {
      out->failure = "the walk went back";
      return;
    }
    const auto it = model.find(found);
    if (it == model.end() || it->second != p) ++out->foreign;
    last = found;
    p = forward ? KFNEXT(file, found.data()) : KFPREV(file, found.data());
  }
  if (ErrorCode() == kErrBadFile) out->bad_file = true;
  else if (ErrorCode() != kNoError) out->failure = "the walk ended with error " + std::to_string(ErrorCode());
}

void Finds(int16_t file, const Model& model, Outcome* out) {
  int n = 0;
  for (const auto& [key, position] : model) {
    if (n++ % 25 != 0) continue;
    const uint32_t p = KFEQUAL(file, key.data());
    if (ErrorCode() == kErrBadFile) {
      out->bad_file = true;
    } else if (ErrorCode() != kNoError) {
      out->failure = "a find failed with error " + std::to_string(ErrorCode());
    } else if (p != 0 && p != position) {
      ++out->foreign;
    }
  }
}

enum class Damage { kFlipByte, kFlipTwoBytes, kSetTwoBytes };

struct DamageCase {
  uint32_t offset;
  Damage damage;
};

std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, const DamageCase& c) {
  switch (c.damage) {
    case Damage::kFlipByte: bytes[c.offset] ^= 0xFF; break;
    case Damage::kFlipTwoBytes:
      bytes[c.offset] ^= 0x5A;
      if (c.offset + 1 < bytes.size()) bytes[c.offset + 1] ^= 0xA5;
      break;
    case Damage::kSetTwoBytes:
      bytes[c.offset] = 0x01;
      if (c.offset + 1 < bytes.size()) bytes[c.offset + 1] = 0x00;
      break;
  }
  return bytes;
}

// Every kind of damage to the header's extent and root fields and to every
// node's kind and count words; one kind, in turn, to a node's first entry
// and to offsets spread across the file.
std::vector<DamageCase> Cases(const std::vector<uint8_t>& file) {
  constexpr Damage kAll[] = {Damage::kFlipByte, Damage::kFlipTwoBytes, Damage::kSetTwoBytes};
  std::vector<DamageCase> cases;
  auto every = [&](uint32_t offset) {
    for (Damage d : kAll) cases.push_back({offset, d});
  };
  auto one = [&](uint32_t offset) { cases.push_back({offset, kAll[cases.size() % 3]}); };
  for (uint32_t header_field : {0u, 8u, 88u, 89u, 90u}) every(header_field);
  const uint32_t logical_end = storetest::U32At(file, 8);
  for (uint32_t node = 512; node < logical_end; node += 512) {
    every(node);      // kind
    every(node + 2);  // entry count
    one(node + 8);    // first key, or first child
  }
  for (uint32_t offset = 512 + 5; offset < logical_end; offset += 241) one(offset);
  return cases;
}

class DamagedIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = storetest::FreshDir("damaged_index");
    path_ = dir_ + "/d.idx";
    ASSERT_EQ(KFCREATEIDX(files_[0], path_.c_str(), 8, 0, 0, 0, 4096, 1), 0);
    std::mt19937 rng(99);
    for (int i = 0; i < kKeys; ++i) {
      Key k{};
      const uint32_t v = rng();
      for (int b = 0; b < 4; ++b) k[b] = static_cast<uint8_t>(v >> (24 - 8 * b));
      k[7] = static_cast<uint8_t>(i);
      const uint32_t position = 4096 + static_cast<uint32_t>(i) * 128;
      if (model_.emplace(k, position).second) {
        ASSERT_EQ(KFADDKEY(files_[0], k.data(), position, 0), 0);
      }
    }
    ASSERT_EQ(KFCLOSE(files_[0], 0), 0);
    pristine_ = storetest::ReadFileBytes(path_);
  }

  std::string dir_, path_;
  storetest::PoolFiles files_{{920}};
  Model model_;
  std::vector<uint8_t> pristine_;
};

TEST_F(DamagedIndex, TheUndamagedIndexChecksClean) {
  ASSERT_EQ(KFOPEN(files_[0], path_.c_str(), 1), 0);
  CheckReport report;
  std::vector<std::string> problems;
  report.context = &problems;
  report.problem = [](void* c, const char* text) {
    static_cast<std::vector<std::string>*>(c)->push_back(text);
  };
  EXPECT_EQ(KFCHECK(files_[0], &report), 0);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(report.keys, model_.size());
  const uint32_t logical_end = storetest::U32At(pristine_, 8);
  EXPECT_EQ(report.nodes, (logical_end + 1) / 512 - 1);
  EXPECT_EQ(report.unreachable_nodes, 0u);
  EXPECT_EQ(report.stale_entries, 0u);
  KFCLOSE(files_[0], 0);
}

TEST_F(DamagedIndex, EveryDamageEndsEveryWalkAndFindInOrderOrWithError45) {
  const std::vector<DamageCase> cases = Cases(pristine_);
  int failed_with_45 = 0, checked_bad = 0;
  for (const DamageCase& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " damage " +
                 std::to_string(static_cast<int>(c.damage)));
    const std::string path = dir_ + "/copy.idx";
    WriteFileBytes(path, Damaged(pristine_, c));
    const int16_t open_rc = KFOPEN(files_[0], path.c_str(), 1);
    if (open_rc != 0) {  // the header no longer describes an index
      ASSERT_EQ(open_rc, kErrBadFile);
      continue;
    }
    Outcome out;
    Walk(files_[0], model_, true, &out);
    if (out.failure.empty()) Walk(files_[0], model_, false, &out);
    if (out.failure.empty()) Finds(files_[0], model_, &out);
    ASSERT_TRUE(out.failure.empty()) << out.failure;
    // One damaged entry can bring in at most one foreign key per walk.
    EXPECT_LE(out.foreign, 4);
    CheckReport report;
    const int16_t check_rc = KFCHECK(files_[0], &report);
    ASSERT_TRUE(check_rc == 0 || check_rc == kErrBadFile) << check_rc;
    if (out.bad_file) {
      ++failed_with_45;
      EXPECT_EQ(check_rc, kErrBadFile) << "an operation failed with 45 but the check found nothing";
    }
    if (check_rc == kErrBadFile) ++checked_bad;
    ASSERT_EQ(KFCLOSE(files_[0], 0), 0);
  }
  // The damage table does hit structure: most cases are caught.
  EXPECT_GT(failed_with_45, static_cast<int>(cases.size()) / 4);
  EXPECT_GE(checked_bad, failed_with_45);
}

// The user database's walk over a name index with two bytes changed inside
// a node ends, in order, or with 45.
TEST(DamagedUserIndex, FindSeqNextEndsOnEveryTwoByteDamage) {
  const std::string dir = storetest::FreshDir("damaged_userdb");
  int16_t h = -1;
  ASSERT_EQ(UDBOPEN(dir.c_str(), 1, 0, &h), 0);
  UserRecord u{};
  for (int i = 0; i < 400; ++i) {
    std::memset(&u, 0, sizeof u);
    const std::string name = "U" + std::to_string(1000000 + i * 7919 % 1000000);  // 8 characters
    std::strncpy(u.UserName, name.c_str(), sizeof u.UserName - 1);
    ASSERT_EQ(UDBADDUSER(&u, h), 0) << name;
  }
  ASSERT_EQ(UDBCLOSE(h), 0);
  const std::string index = dir + "/userdb.idx";
  const std::vector<uint8_t> pristine = storetest::ReadFileBytes(index);
  int ended_with_45 = 0, cases = 0;
  for (uint32_t offset = 512; offset + 1 < pristine.size(); offset += 61) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    ++cases;
    std::vector<uint8_t> bytes = pristine;
    bytes[offset] ^= 0x41;
    bytes[offset + 1] ^= 0x14;
    WriteFileBytes(index, bytes);
    ASSERT_EQ(UDBOPEN(dir.c_str(), 0, 0, &h), 0);
    int steps = 0;
    int16_t rc = UDBFINDSEQ(&u, 1, 1, h);
    std::string last;
    while (rc == 0) {
      ASSERT_LT(++steps, 1000) << "the walk did not end";
      const std::string name(u.UserName, strnlen(u.UserName, sizeof u.UserName));
      ASSERT_TRUE(steps == 1 || last < name) << last << " then " << name;
      last = name;
      rc = UDBFINDSEQ(&u, 2, 1, h);
    }
    // 33 or 36: a damaged record position, which the data file refuses.
    ASSERT_TRUE(rc == 29 || rc == kErrBadFile || rc == 33 || rc == 36) << rc;
    if (rc == kErrBadFile) ++ended_with_45;
    ASSERT_EQ(UDBCLOSE(h), 0);
  }
  EXPECT_GT(ended_with_45, 0);
  WriteFileBytes(index, pristine);
}

}  // namespace
