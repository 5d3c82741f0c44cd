// The on-disk layout of data and index files, read back with plain file I/O.
#include <gtest/gtest.h>

#include <vector>

#include "recstore/keyfile/keyfile.h"
#include "store_env.h"

namespace {

using namespace keyfile;
using storetest::PoolFiles;
using storetest::ReadFileBytes;
using storetest::U16At;
using storetest::U32At;

struct GrowthCase {
  const char* name;
  uint16_t record_length;
  uint16_t extension;
  uint32_t header_area;
  std::vector<uint32_t> physical_ends;  // at creation, then after each record
};

class DataFileGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(DataFileGrowth, PositionsHeaderFieldsAndPhysicalEndFollowTheAllocationRule) {
  const GrowthCase& c = GetParam();
  const std::string path = storetest::FreshDir(c.name) + "/f.dat";
  PoolFiles files({900});
  // Each record fills `physical_ends` by one entry: it holds the expected PhysicalEnd at creation
  // and then after each new record, so the loop below makes `physical_ends.size() - 1` records.
  ASSERT_EQ(KFCREATEDAT(files[0], path.c_str(), c.record_length, c.extension, 1), 0);

  auto bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), c.header_area);
  EXPECT_EQ(U32At(bytes, 0), c.physical_ends[0]);  // PhysicalEnd
  EXPECT_EQ(U32At(bytes, 4), 0u);                  // FreeChain
  EXPECT_EQ(U32At(bytes, 8), c.header_area - 1);   // LogicalEnd
  EXPECT_EQ(U32At(bytes, 20), 0u);                 // SerialCounter
  EXPECT_EQ(U32At(bytes, 24), 0u);                 // ActiveRecords
  EXPECT_EQ(U16At(bytes, 42), 0u);                 // NodeSize
  EXPECT_EQ(U16At(bytes, 44), c.record_length);
  EXPECT_EQ(U16At(bytes, 46), c.extension);
  EXPECT_EQ(U16At(bytes, 48), 0u);  // mode 1 without the shared bit
  EXPECT_EQ(U16At(bytes, 50), 0u);
  EXPECT_EQ(U16At(bytes, 64), 0u);  // data file
  EXPECT_EQ(U16At(bytes, 66), 0u);
  EXPECT_EQ(U32At(bytes, 80), 0u);

  for (size_t n = 1; n < c.physical_ends.size(); ++n) {
    const uint32_t position = KFNEWREC(files[0]);
    // Records follow the header area back to back. In the "file" case (header area 200, length
    // 100) record 3 sits at 200 + 2 * 100 = 400.
    EXPECT_EQ(position, c.header_area + (n - 1) * c.record_length) << "record " << n;
    // Every header area here is a whole number of records long, so position / record length gives
    // a record number. With a 200-byte header and 100-byte records, the first record is number 2.
    EXPECT_EQ(position / c.record_length, c.header_area / c.record_length + n - 1);
    // Mode 0 releases the record lock that KFNEWREC leaves on the new record before the header is
    // read back.
    ASSERT_EQ(KFLOCKREC(files[0], 0, position), 0);
    bytes = ReadFileBytes(path);
    EXPECT_EQ(U32At(bytes, 0), c.physical_ends[n]) << "after record " << n;
    // LogicalEnd is the last byte in use, which is now the last byte of the newest record, for
    // example 200 + 100 - 1 = 299.
    EXPECT_EQ(U32At(bytes, 8), position + c.record_length - 1);
    // No record is ever freed here, so the serial counter and the active count both equal the
    // number of records made.
    EXPECT_EQ(U32At(bytes, 20), n);
    EXPECT_EQ(U32At(bytes, 24), n);
    if (c.extension > 0) {
      EXPECT_GE(bytes.size(), U32At(bytes, 0) + 1u);  // the space is written out
    }
    EXPECT_EQ(KFCOUNT(files[0]), static_cast<int32_t>(n));
  }
}

// Each case's name becomes the test's name, and its numbers are the exact header values expected
// after each step.
INSTANTIATE_TEST_SUITE_P(
    Files, DataFileGrowth,
    ::testing::Values(GrowthCase{"user", 2048, 4096, 2048, {2047, 4095, 8191, 8191, 12287}},
                      GrowthCase{"message", 312, 624, 312, {311, 623, 1247, 1247, 1871}},
                      GrowthCase{"file", 100, 200, 200, {199, 399, 399, 599, 599}},
                      GrowthCase{"lock", 128, 128, 128, {127, 383, 383, 639}},
                      GrowthCase{"noextension", 100, 0, 200, {199, 299, 399}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexLayout, HeaderNodeAndNodesAtMultiplesOfTheNodeSize) {
  const std::string path = storetest::FreshDir("idx") + "/f.idx";
  PoolFiles files({901});
  // After seven arguments the mode is 1. The fifth argument shows up in byte 58 here (1) and in
  // ShapeAndMode (0), and the key length 12 is stored at offset 66.
  ASSERT_EQ(KFCREATEIDX(files[0], path.c_str(), 12, 0, 1, 0, 4096, 1), 0);
  auto bytes = ReadFileBytes(path);
  // A new index is just its 512-byte header node: PhysicalEnd and LogicalEnd both point at byte
  // 511.
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(U32At(bytes, 0), 511u);
  EXPECT_EQ(U32At(bytes, 8), 511u);
  EXPECT_EQ(U16At(bytes, 42), 512u);
  EXPECT_EQ(bytes[57], 0u);
  EXPECT_EQ(bytes[58], 1u);
  EXPECT_EQ(U16At(bytes, 64), 1u);
  EXPECT_EQ(U16At(bytes, 66), 12u);
  EXPECT_EQ(U16At(bytes, 68), 0u);
  EXPECT_EQ(U16At(bytes, 70), 0u);
  EXPECT_EQ(U32At(bytes, 80), 0u);

  uint8_t key[12] = {};
  // The counter is stored big-endian in the first two key bytes, so the 2000 keys arrive in
  // ascending order and must split nodes as they go.
  for (uint32_t i = 0; i < 2000; ++i) {
    key[0] = static_cast<uint8_t>(i >> 8);
    key[1] = static_cast<uint8_t>(i);
    ASSERT_EQ(KFADDKEY(files[0], key, 1000 + i, 0), 0);
  }
  bytes = ReadFileBytes(path);
  const uint32_t logical_end = U32At(bytes, 8);
  // The index grows in whole nodes. With three nodes after the header, LogicalEnd is 2047 and
  // (2047 + 1) % 512 is 0.
  EXPECT_EQ((logical_end + 1) % 512, 0u);
  EXPECT_GT(logical_end, 511u);
  EXPECT_GE(U32At(bytes, 0), logical_end);
  EXPECT_GE(bytes.size(), U32At(bytes, 0) + 1u);
}

TEST(IndexLayout, ShapeAndModeFieldsOfTheHeader) {
  const std::string dir = storetest::FreshDir("modes");
  PoolFiles files({902, 903});
  ASSERT_EQ(KFCREATEIDX(files[0], (dir + "/a.idx").c_str(), 8, 0, 0, 0, 128, 0x0FFF), 0);
  ASSERT_EQ(KFCREATEDAT(files[1], (dir + "/a.dat").c_str(), 64, 64, 0x81), 0);
  auto idx = ReadFileBytes(dir + "/a.idx");
  EXPECT_EQ(U16At(idx, 46), 128u);
  // The creation mode 0x0FFF is stored with bits 0x0001 and 0x0008 cleared, giving 0x0FF6. The
  // permanent field is then 0x0FF6 & 0x06F4 = 0x06F4.
  EXPECT_EQ(U16At(idx, 48), 0x0FF6u);           // shared and read-only bits cleared
  EXPECT_EQ(U16At(idx, 50), 0x0FF6u & 0x06F4u);  // permanent mode
  EXPECT_EQ(idx[58], 0u);
  auto dat = ReadFileBytes(dir + "/a.dat");
  // For the data file, mode 0x81 loses bit 0x01 and becomes 0x80, and 0x80 & 0x06F4 stays 0x80.
  EXPECT_EQ(U16At(dat, 48), 0x80u);
  EXPECT_EQ(U16At(dat, 50), 0x80u);
  EXPECT_EQ(dat.size(), 128u);  // 2 x 64
}

TEST(DataFile, RecordsRoundTripAndBadPositionsAreRefused) {
  const std::string path = storetest::FreshDir("records") + "/r.dat";
  PoolFiles files({904});
  ASSERT_EQ(KFCREATEDAT(files[0], path.c_str(), 100, 200, 1), 0);
  std::vector<uint8_t> out(100), in(100);
  for (int i = 0; i < 100; ++i) out[i] = static_cast<uint8_t>(i * 7);
  const uint32_t p = KFNEWREC(files[0]);
  ASSERT_EQ(p, 200u);
  ASSERT_EQ(KFWRITEREC(files[0], p, out.data()), 0);
  ASSERT_EQ(KFREADREC(files[0], p, in.data()), 0);
  EXPECT_EQ(in, out);
  // Position 0 has its own error, separate from an out-of-place position.
  EXPECT_EQ(KFREADREC(files[0], 0, in.data()), kErrZeroPosition);
  EXPECT_EQ(ErrorCode(), kErrZeroPosition);
  // Position 150 lies inside the 200-byte header and 250 lies in the middle of the record at 200.
  // Neither is a record start, so both are refused.
  EXPECT_EQ(KFREADREC(files[0], 150, in.data()), kErrBadPosition);
  EXPECT_EQ(KFWRITEREC(files[0], 250, in.data()), kErrBadPosition);
  // Records hold exactly the caller's bytes.
  auto bytes = ReadFileBytes(path);
  // There is no framing per record: the caller's 100 bytes sit at offset 200 unchanged.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 200));
}

TEST(Files, OpenOfAMissingFileIs12AndReopenSeesTheShape) {
  const std::string dir = storetest::FreshDir("open");
  PoolFiles files({905});
  EXPECT_EQ(KFOPEN(files[0], (dir + "/missing.dat").c_str(), 1), kErrOpen);
  EXPECT_EQ(ErrorCode(), kErrOpen);
  ASSERT_EQ(KFCREATEDAT(files[0], (dir + "/x.dat").c_str(), 312, 624, 1), 0);
  // A pool number that already has an open file cannot be used to create another.
  EXPECT_EQ(KFCREATEDAT(files[0], (dir + "/y.dat").c_str(), 312, 624, 1), kErrNumberInUse);
  ASSERT_NE(KFNEWREC(files[0]), 0u);
  ASSERT_EQ(KFCLOSE(files[0], 0), 0);
  ASSERT_EQ(KFOPEN(files[0], (dir + "/x.dat").c_str(), 1), 0);
  EXPECT_EQ(KFCOUNT(files[0]), 1);
  // The count survives the close, and the next position is 312 + 312 = 624, just past the one
  // record.
  EXPECT_EQ(KFNEWREC(files[0]), 624u);
}

TEST(Files, TempNameIsCreatedAtOnceAndMayBecomeAnIndex) {
  const std::string dir = storetest::FreshDir("temp");
  char name[256];
  // The capacity passed is one less than the buffer size, leaving room for the terminator.
  ASSERT_EQ(KFTEMPNAME(name, sizeof name - 1, dir.c_str()), 0);
  EXPECT_EQ(std::string(name).rfind(dir + "/", 0), 0u);
  EXPECT_EQ(ReadFileBytes(name).size(), 0u);  // reserved on disk
  char second[256];
  ASSERT_EQ(KFTEMPNAME(second, sizeof second - 1, dir.c_str()), 0);
  EXPECT_STRNE(name, second);
  char tiny[8];
  // Seven characters cannot hold the directory prefix plus a name, so the call fails.
  EXPECT_NE(KFTEMPNAME(tiny, 7, dir.c_str()), 0);

  PoolFiles files({906});
  // The reserved, empty temporary file can be taken over as an index, which then grows to one
  // header node.
  ASSERT_EQ(KFCREATEIDX(files[0], name, 6, 0, 1, 0, 128, 1), 0);
  EXPECT_EQ(ReadFileBytes(name).size(), 512u);
}

}  // namespace
