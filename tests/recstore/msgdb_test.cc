// Message databases on real files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "recstore.h"
#include "store_env.h"

namespace {

// Zeroes the whole record first so padding and unset fields compare equal under memcmp, then fills
// Reserved102 with a nonzero pattern so the byte-for-byte read-back check would catch a store that
// dropped those bytes; strncpy stops one short of each field and the memset leaves the last byte
// zero, so names stay terminated and longer ones are cut.
MessageRecord MakeMessage(const char* name, int32_t number = 0, const char* title = "") {
  MessageRecord m;
  std::memset(&m, 0, sizeof m);
  std::memset(m.Reserved102, 0xA5, sizeof m.Reserved102);
  m.MsgNumber = number;
  std::strncpy(m.MsgKeyName, name, sizeof m.MsgKeyName - 1);
  std::strncpy(m.MsgTitle, title, sizeof m.MsgTitle - 1);
  return m;
}

class MessageDb : public ::testing::Test {
 protected:
  // Each test gets its own directory named after the test and opens area 7 with a third argument
  // of 1, which creates the area's files (FilesOfAnArea checks them).
  void SetUp() override {
    dir_ = storetest::FreshDir(std::string("mdb_") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(MDBOPEN(dir_.c_str(), 7, 1, &h_), 0);
  }
  void TearDown() override { MDBCLOSE(h_); }

  // Takes the record by value and returns the copy MDBADD filled in, so callers see the number,
  // sequence and serial the store assigned; a failed add is reported with its key name but the
  // test goes on.
  MessageRecord Add(MessageRecord m, const char* text = nullptr) {
    EXPECT_EQ(MDBADD(&m, text, h_), 0) << m.MsgKeyName;
    return m;
  }
  // 0 and the record's number, or the result code negated.
  int32_t FindName(const char* name, int16_t mode) {
    MessageRecord m;
    // A key kind of 1 searches by name and 2 by number; a miss with code 202 comes back as -202,
    // kept apart from the positive numbers these tests use.
    const int16_t rc = MDBFIND(&m, 0, name, 1, mode, h_);
    return rc == 0 ? m.MsgNumber : -rc;
  }
  int32_t FindNumber(int32_t number, int16_t mode) {
    MessageRecord m;
    const int16_t rc = MDBFIND(&m, 0, &number, 2, mode, h_);
    return rc == 0 ? m.MsgNumber : -rc;
  }

  std::string dir_;
  int16_t h_ = -1;
};

TEST_F(MessageDb, FilesOfAnArea) {
  // The area number is padded to three digits, and the data file plus two index files and a text
  // file appear as soon as the area is created.
  for (const char* f : {"mdb007.dat", "mdb007a.idx", "mdb007b.idx", "mdb007.txt"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + f)) << f;
  }
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/mdb007.dat"), 312u);
  int16_t h = -1;
  ASSERT_EQ(MDBOPEN(dir_.c_str(), 1234, 1, &h), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/mdb1234.dat"));
  MDBCLOSE(h);
  // Area 8 was never created, so opening it with a third argument of 0 fails with 12 instead of
  // creating it.
  EXPECT_EQ(MDBOPEN(dir_.c_str(), 8, 0, &h), 12);
}

// Trace: 0 and -1 both ask for the next value (1, then 2); the given serial 500 is replaced,
// because serials are always assigned; an explicit number 10 and sequence 50 are kept while the
// serial still counts to 3; the next automatic add follows the last message, giving 11 and 51.
TEST_F(MessageDb, NumbersSequencesAndSerialsFollowTheLastMessage) {
  MessageRecord m = Add(MakeMessage("Ann", 0));
  EXPECT_EQ(+m.MsgNumber, 1);
  EXPECT_EQ(+m.MsgSequence, 1);
  EXPECT_EQ(+m.MsgSerial, 1);
  MessageRecord next = MakeMessage("Ann", -1);
  next.MsgSequence = -1;
  next.MsgSerial = 500;  // replaced
  m = Add(next);
  EXPECT_EQ(+m.MsgNumber, 2);
  EXPECT_EQ(+m.MsgSequence, 2);
  EXPECT_EQ(+m.MsgSerial, 2);
  MessageRecord ten = MakeMessage("Ann", 10);
  ten.MsgSequence = 50;
  m = Add(ten);
  EXPECT_EQ(+m.MsgNumber, 10);
  EXPECT_EQ(+m.MsgSequence, 50);
  EXPECT_EQ(+m.MsgSerial, 3);
  m = Add(MakeMessage("Ann", 0));
  EXPECT_EQ(+m.MsgNumber, 11);
  EXPECT_EQ(+m.MsgSequence, 51);
  EXPECT_EQ(+m.MsgSerial, 4);
  // A stored message reads back as the caller's record showed it.
  MessageRecord found;
  ASSERT_EQ(MDBFIND(&found, 0, &m.MsgNumber, 2, 0, h_), 0);
  EXPECT_EQ(std::memcmp(&found, &m, sizeof m), 0);
  // A duplicate number fails at its number key.
  MessageRecord dup = MakeMessage("Bob", 10);
  // Number 10 is already stored, so the add fails with 2 even though the name differs.
  EXPECT_EQ(MDBADD(&dup, nullptr, h_), 2);
}

TEST_F(MessageDb, NumbersAfterTheHighestValueWrapAround) {
  // All three counters are pushed to INT32_MAX through an update, so the next automatic add must
  // step past the largest 32-bit value.
  MessageRecord top = Add(MakeMessage("Ann", INT32_MAX));
  top.MsgSequence = INT32_MAX;
  top.MsgSerial = INT32_MAX;
  ASSERT_EQ(MDBUPDATE(&top, h_), 0);
  const MessageRecord m = Add(MakeMessage("Bob", 0));
  EXPECT_EQ(+m.MsgNumber, INT32_MIN);
  EXPECT_EQ(+m.MsgSequence, INT32_MIN);
  EXPECT_EQ(+m.MsgSerial, INT32_MIN);
  int32_t result[2] = {};
  // The expectations agree with result[1] being the count and result[0] the count minus the second
  // argument in wrapping 32-bit arithmetic: 2 − INT32_MIN wraps to INT32_MIN + 2, just as
  // QueryCountsMessages gets 10 − 3 = 7.
  ASSERT_EQ(MDBQUERY(1, INT32_MIN, result, h_), 0);
  EXPECT_EQ(result[0], INT32_MIN + 2);
  EXPECT_EQ(result[1], 2);
}

TEST_F(MessageDb, FindByNameMatchesTheStoredNameExactly) {
  Add(MakeMessage("Bobby"));        // 1
  Add(MakeMessage("Bob"));          // 2
  Add(MakeMessage("Bob"));          // 3
  Add(MakeMessage("John smith"));   // 4
  Add(MakeMessage("Al"));           // 5
  Add(MakeMessage("John smithers")); // 6
  struct Case {
    const char* name;
    int16_t mode;
    int32_t expect;  // message number, or -code
  } cases[] = {
      {"Bob", 0, 2},          {"Bobby", 0, 1},       {"bob", 0, -202},
      {"John smith", 0, -202}, {"John smi", 0, 4},   {"John smith", 1, 4},
      {"Bob", 3, 2},          {"Bob", 1, 2},         {"Bob", 2, 5},
      {"Bob", 4, 5},          {"Zz", 1, -202},       {"Aa", 2, -202},
  };
  // Searches are case-sensitive ("bob" misses); of the two "Bob" records an equal search gives the
  // lower number, 2; modes 2 and 4 step back from "Bob" to "Al", number 5.
  for (const Case& c : cases) EXPECT_EQ(FindName(c.name, c.mode), c.expect) << c.name << " " << c.mode;
  // An unknown mode is reported as not found, and an unknown key kind (3, below) as 1.
  EXPECT_EQ(FindName("Bob", 9), -202);
  MessageRecord m;
  EXPECT_EQ(MDBFIND(&m, 0, "Bob", 3, 0, h_), 1);
}

TEST_F(MessageDb, FindByNumberWithEachMode) {
  for (int32_t n : {1, 2, 3, 4, 7}) Add(MakeMessage("Ann", n));
  struct Case {
    int32_t number;
    int16_t mode;
    int32_t expect;
  } cases[] = {{3, 0, 3}, {5, 0, -202}, {5, 1, 7}, {5, 2, 4}, {7, 3, -202},
               {7, 1, 7}, {1, 4, -202}, {2, 4, 1}, {6, 3, 7}, {0, 2, -202}};
  // Mode 0 is equal, 1 the nearest at or above (5 and 7 give 7), 2 the nearest below (5 gives 4),
  // 3 strictly above (7 misses, 6 gives 7) and 4 strictly below (1 misses, 2 gives 1).
  for (const Case& c : cases) EXPECT_EQ(FindNumber(c.number, c.mode), c.expect) << c.number << " " << c.mode;
}

TEST_F(MessageDb, WalksByNameAndByNumber) {
  Add(MakeMessage("Cy", 5));
  Add(MakeMessage("Al", 9));
  Add(MakeMessage("Cy", 2));
  std::vector<int32_t> by_name, by_number;
  MessageRecord m;
  // Walk mode 1 starts at the front and 2 moves forward; by name "Al" comes first, and the two
  // "Cy" records follow in the order they were added.
  for (int16_t rc = MDBFINDSEQ(&m, 1, 1, h_); rc == 0; rc = MDBFINDSEQ(&m, 2, 1, h_)) {
    by_name.push_back(m.MsgNumber);
  }
  // Walk mode 4 starts at the highest number and 3 moves down, so this walk also yields 9, 5, 2.
  for (int16_t rc = MDBFINDSEQ(&m, 4, 2, h_); rc == 0; rc = MDBFINDSEQ(&m, 3, 2, h_)) {
    by_number.push_back(m.MsgNumber);
  }
  EXPECT_EQ(by_name, (std::vector<int32_t>{9, 5, 2}));
  EXPECT_EQ(by_number, (std::vector<int32_t>{9, 5, 2}));
  ASSERT_EQ(MDBFINDSEQ(&m, 4, 2, h_), 0);
  EXPECT_EQ(+m.MsgNumber, 9);
  // Moving forward from the highest number ends the walk with 29, and the unknown walk mode 7
  // gives 201.
  EXPECT_EQ(MDBFINDSEQ(&m, 2, 2, h_), 29);
  EXPECT_EQ(MDBFINDSEQ(&m, 7, 2, h_), 201);
}

TEST_F(MessageDb, BodiesRoundTripThroughTheTextFile) {
  const std::string first = "Hello there.\r\nSecond line.";
  const std::string second(3000, 'x');
  MessageRecord a = MakeMessage("Ann");
  a.MsgTextLength = static_cast<uint16_t>(first.size());
  a = Add(a, first.c_str());
  MessageRecord b = MakeMessage("Bob");
  b.MsgTextLength = static_cast<uint16_t>(second.size());
  b = Add(b, second.c_str());
  EXPECT_EQ(+a.MsgTextOffset, 0);
  // Bodies are appended to the text file, so the second body starts where the first ended.
  EXPECT_EQ(+b.MsgTextOffset, static_cast<int32_t>(first.size()));
  std::string buffer(second.size(), '\0');
  ASSERT_EQ(MDBREADTEXT(&b, buffer.data(), h_), 0);
  EXPECT_EQ(buffer, second);
  buffer.assign(first.size(), '\0');
  ASSERT_EQ(MDBREADTEXT(&a, buffer.data(), h_), 0);
  EXPECT_EQ(buffer, first);

  MessageRecord none = MakeMessage("Cy");
  none.MsgTextOffset = 1234;
  none.MsgTextLength = 5;
  // Without a text the caller's offset is kept and nothing is written to the text file, which the
  // final size check confirms.
  none = Add(none, nullptr);
  EXPECT_EQ(+none.MsgTextOffset, 1234);
  none.MsgTextLength = 0;
  char untouched[4] = "abc";
  // With a length of 0 nothing is copied, so the buffer keeps its contents.
  EXPECT_EQ(MDBREADTEXT(&none, untouched, h_), 0);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/mdb007.txt"), first.size() + second.size());
}

TEST_F(MessageDb, UpdateRewritesTheHeaderFoundByNumber) {
  MessageRecord m = Add(MakeMessage("Ann", 0, "old"));
  std::strcpy(m.MsgTitle, "new");
  ASSERT_EQ(MDBUPDATE(&m, h_), 0);
  MessageRecord found;
  int32_t one = 1;
  ASSERT_EQ(MDBFIND(&found, 0, &one, 2, 0, h_), 0);
  EXPECT_STREQ(found.MsgTitle, "new");
  m.MsgNumber = 99;
  // Updates locate the stored header by number; 99 is absent, so the result is 202.
  EXPECT_EQ(MDBUPDATE(&m, h_), 202);
}

TEST_F(MessageDb, QueryCountsMessages) {
  for (int i = 0; i < 10; ++i) Add(MakeMessage("Ann"));
  int32_t result[2] = {};
  ASSERT_EQ(MDBQUERY(1, 3, result, h_), 0);
  EXPECT_EQ(result[0], 7);
  EXPECT_EQ(result[1], 10);
  EXPECT_EQ(MDBQUERY(2, 3, result, h_), 1);
}

TEST_F(MessageDb, QuickAddPostsOneMessageAndCutsLongTexts) {
  const char* body = "A quick note.";
  // MDBQUICKADD opens area 7 itself while the fixture still holds a handle on it; the names are
  // cut to 15 characters and the 80-character title to 59.
  ASSERT_EQ(MDBQUICKADD(dir_.c_str(), 7, "Sysop the great one", "All callers of the board",
                        std::string(80, 'T').c_str(), body, static_cast<int16_t>(strlen(body))),
            0);
  ASSERT_EQ(MDBQUICKADD(dir_.c_str(), 7, "Sysop", "All", "Second", nullptr, 0), 0);
  MessageRecord m;
  ASSERT_EQ(MDBFINDSEQ(&m, 1, 2, h_), 0);
  EXPECT_EQ(+m.MsgNumber, 1);
  EXPECT_EQ(+m.MsgArea, 7);
  EXPECT_EQ(std::string(m.MsgKeyName), "Sysop the great");
  EXPECT_EQ(std::string(m.MsgOtherName), "All callers of ");
  EXPECT_EQ(std::string(m.MsgTitle), std::string(59, 'T'));
  EXPECT_EQ(+m.MsgSequence, 1);
  EXPECT_GT(+m.MsgTime, 0);
  std::string text(m.MsgTextLength, '\0');
  ASSERT_EQ(MDBREADTEXT(&m, text.data(), h_), 0);
  EXPECT_EQ(text, body);
  ASSERT_EQ(MDBFINDSEQ(&m, 2, 2, h_), 0);
  EXPECT_EQ(+m.MsgNumber, 2);
}

TEST_F(MessageDb, QuickAddStampsTheMessageWithTheProcessClock) {
  platform::SetTimeSource([] { return int32_t{1234567890}; });
  const int16_t rc = MDBQUICKADD(dir_.c_str(), 7, "Sysop", "All", "Stamped", nullptr, 0);
  // The clock is reset before the assertion, so a failed add cannot leave the fixed time in place
  // for later tests.
  platform::SetTimeSource(nullptr);
  ASSERT_EQ(rc, 0);
  MessageRecord m;
  ASSERT_EQ(MDBFINDSEQ(&m, 1, 2, h_), 0);
  EXPECT_EQ(+m.MsgTime, 1234567890);
}

TEST_F(MessageDb, AnUnopenableTextFileGives2AndCloseReleasesEverything) {
  // A directory where the text file belongs cannot be opened as that file.
  std::filesystem::create_directory(dir_ + "/mdb009.txt");
  for (int round = 0; round < 20; ++round) {  // nothing leaks from round to round
    int16_t h = -1;
    // The open still returns a usable handle along with code 2, so headers without text can be
    // added, and MDBQUICKADD on the same area fails with 1.
    ASSERT_EQ(MDBOPEN(dir_.c_str(), 9, 1, &h), 2);
    ASSERT_GE(h, 0);
    MessageRecord m = MakeMessage("Ann");
    EXPECT_EQ(MDBADD(&m, nullptr, h), 0);  // the slot is open
    EXPECT_EQ(MDBCLOSE(h), 0);
    // Once closed, the same handle number is refused with 200.
    EXPECT_EQ(MDBADD(&m, nullptr, h), 200);
  }
  EXPECT_EQ(MDBQUICKADD(dir_.c_str(), 9, "A", "B", "C", "body", 4), 1);
  int16_t h = -1;
  // After twenty rounds another area still opens.
  ASSERT_EQ(MDBOPEN(dir_.c_str(), 10, 1, &h), 0);
  MDBCLOSE(h);
}

TEST_F(MessageDb, HandlesThatAreNotOpenAre200) {
  MessageRecord m = MakeMessage("Ann");
  int32_t result[2];
  // Negative numbers and large numbers all give 200 from every call, while MDBCLOSE on them
  // returns 0.
  for (int16_t handle : {int16_t{-5}, int16_t{40}, int16_t{64}}) {
    EXPECT_EQ(MDBADD(&m, nullptr, handle), 200);
    EXPECT_EQ(MDBUPDATE(&m, handle), 200);
    EXPECT_EQ(MDBFIND(&m, 0, "Ann", 1, 0, handle), 200);
    EXPECT_EQ(MDBFINDSEQ(&m, 1, 1, handle), 200);
    EXPECT_EQ(MDBQUERY(1, 0, result, handle), 200);
    EXPECT_EQ(MDBCLOSE(handle), 0);
  }
}

}  // namespace
