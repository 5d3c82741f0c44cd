// File databases on real files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recstore.h"
#include "store_env.h"

namespace {

// Fills every field the add is expected to reset with non-zero values (9s, and 0x3C bytes in
// Reserved18), so a test can tell which bytes FDBADD clears and which it keeps: the counters come
// back 0, while Reserved18[10] is still 0x3C when the entry is found.
FileRecord MakeEntry(const char* name, int32_t number) {
  FileRecord f;
  std::memset(&f, 0, sizeof f);
  std::memset(f.Reserved18, 0x3C, sizeof f.Reserved18);
  std::strncpy(f.FileName, name, sizeof f.FileName - 1);
  f.FileKeyNumber = number;
  f.FileCount = 9;
  f.FileStamp = 9;
  f.FileFlag = 9;
  return f;
}

class FileDb : public ::testing::Test {
 protected:
  // Each test gets its own directory named after it, and area 3 is opened with create set, so
  // files named fdb003.* start empty.
  void SetUp() override {
    dir_ = storetest::FreshDir(std::string("fdb_") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(FDBOPEN(dir_.c_str(), 3, 1, &h_), 0);
  }
  void TearDown() override { FDBCLOSE(h_); }

  // Takes the record by value and returns it as FDBADD left it, with the name upper-cased and the
  // counters zeroed, as the tests below rely on.
  FileRecord Add(FileRecord f, const char* text = nullptr) {
    EXPECT_EQ(FDBADD(&f, text, h_), 0) << f.FileName;
    return f;
  }
  // The found entry's name, or "#code".
  std::string FindNumber(int32_t number, int16_t mode) {
    FileRecord f;
    // Index 1 is the number index; `mode` picks the comparison, and a failure comes back as its
    // code (202 when nothing matches).
    const int16_t rc = FDBFIND(&f, 0, &number, 1, mode, h_);
    return rc == 0 ? std::string(f.FileName) : "#" + std::to_string(rc);
  }

  std::string dir_;
  int16_t h_ = -1;
};

TEST_F(FileDb, FilesOfAnArea) {
  for (const char* f : {"fdb003.dat", "fdb003a.idx", "fdb003b.idx", "fdb003.txt"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + f)) << f;
  }
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/fdb003.dat"), 200u);
}

TEST_F(FileDb, AddUpperCasesTheCallersNameButStoresItsOwnCase) {
  const FileRecord added = Add(MakeEntry("readme.txt", 1));
  EXPECT_STREQ(added.FileName, "README.TXT");
  EXPECT_EQ(+added.FileCount, 0);
  EXPECT_EQ(+added.FileStamp, 0);
  EXPECT_EQ(+added.FileFlag, 0);
  for (const char* name : {"readme.txt", "Readme.Txt", "README.TXT"}) {
    FileRecord f;
    ASSERT_EQ(FDBFIND(&f, 0, name, 2, 0, h_), 0) << name;
    EXPECT_STREQ(f.FileName, "readme.txt");
    EXPECT_EQ(+f.FileCount, 0);
    EXPECT_EQ(f.Reserved18[10], 0x3C);
  }
  FileRecord f;
  EXPECT_EQ(FDBFIND(&f, 0, "readme.txt.old.bak", 2, 0, h_), 202);
  EXPECT_EQ(FDBFIND(&f, 0, "readme.txt", 5, 0, h_), 1);
  // A second entry of that name fails at its name key.
  FileRecord again = MakeEntry("README.txt", 2);
  // The name key compares without case, so "README.txt" collides with "readme.txt" and the add
  // fails with 2.
  EXPECT_EQ(FDBADD(&again, nullptr, h_), 2);
}

TEST_F(FileDb, FindByNumberTakesTheLowestRecordPositionForEqualNumbers) {
  Add(MakeEntry("four", 4));
  Add(MakeEntry("five-a", 5));
  Add(MakeEntry("seven", 7));
  Add(MakeEntry("five-b", 5));
  struct Case {
    int32_t number;
    int16_t mode;
    const char* expect;
  } cases[] = {{5, 0, "five-a"}, {6, 0, "#202"}, {6, 1, "seven"}, {5, 3, "five-a"},
               {5, 2, "four"},   {5, 4, "four"}, {8, 1, "#202"},  {4, 4, "#202"},
               {5, 9, "#202"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindNumber(c.number, c.mode), c.expect) << c.number << " " << c.mode;
  }
  std::vector<std::string> by_number, by_name;
  FileRecord f;
  // Mode 1 starts a walk and mode 2 steps it; the walk ends at the first non-zero code.
  for (int16_t rc = FDBFINDSEQ(&f, 1, 1, h_); rc == 0; rc = FDBFINDSEQ(&f, 2, 1, h_)) {
    by_number.emplace_back(f.FileName);
  }
  for (int16_t rc = FDBFINDSEQ(&f, 1, 2, h_); rc == 0; rc = FDBFINDSEQ(&f, 2, 2, h_)) {
    by_name.emplace_back(f.FileName);
  }
  EXPECT_EQ(by_number, (std::vector<std::string>{"four", "five-a", "five-b", "seven"}));
  // Names come out in byte order, and equal numbers in the order their records were added.
  EXPECT_EQ(by_name, (std::vector<std::string>{"five-a", "five-b", "four", "seven"}));
  EXPECT_EQ(FDBFINDSEQ(&f, 9, 2, h_), 201);
}

TEST_F(FileDb, UpdateOfAnUnknownNameWritesNothing) {
  Add(MakeEntry("a.zip", 1));
  const auto before = storetest::ReadFileBytes(dir_ + "/fdb003.dat");
  FileRecord stranger = MakeEntry("b.zip", 1);
  EXPECT_EQ(FDBUPDATE(&stranger, h_), 202);
  EXPECT_EQ(storetest::ReadFileBytes(dir_ + "/fdb003.dat"), before);

  // The update finds its entry by name. It writes the caller's name and fields but leaves the
  // number index as it was, so 77 is not found and 1 still leads to the entry.
  FileRecord changed = MakeEntry("A.ZIP", 77);
  changed.FileCount = 12;
  ASSERT_EQ(FDBUPDATE(&changed, h_), 0);
  FileRecord f;
  ASSERT_EQ(FDBFIND(&f, 0, "a.zip", 2, 0, h_), 0);
  EXPECT_EQ(+f.FileCount, 12);
  EXPECT_EQ(+f.FileKeyNumber, 77);
  EXPECT_EQ(FindNumber(77, 0), "#202");  // keys are not changed
  EXPECT_EQ(FindNumber(1, 0), "A.ZIP");
}

TEST_F(FileDb, DescriptionsRoundTrip) {
  const std::string text = "A fine archive of old things.";
  FileRecord f = MakeEntry("old.arc", 1);
  // The text length has to be set before the add, since it sizes the stored description.
  f.FileTextLength = static_cast<uint16_t>(text.size());
  f = Add(f, text.c_str());
  std::string read(text.size(), '\0');
  // The read uses the record as Add returned it.
  ASSERT_EQ(FDBREADTEXT(&f, read.data(), h_), 0);
  EXPECT_EQ(read, text);
}

TEST_F(FileDb, HandlesThatAreNotOpenAre200) {
  FileRecord f = MakeEntry("x", 1);
  // -1, 50 and 64 are all handles that were never opened; each call answers 200, while a close of
  // such a handle still returns 0.
  for (int16_t handle : {int16_t{-1}, int16_t{50}, int16_t{64}}) {
    EXPECT_EQ(FDBADD(&f, nullptr, handle), 200);
    EXPECT_EQ(FDBUPDATE(&f, handle), 200);
    EXPECT_EQ(FDBFIND(&f, 0, "x", 2, 0, handle), 200);
    EXPECT_EQ(FDBFINDSEQ(&f, 1, 1, handle), 200);
    EXPECT_EQ(FDBCLOSE(handle), 0);
  }
}

}  // namespace
