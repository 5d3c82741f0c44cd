// The user database on real files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "recstore.h"
#include "store_env.h"

namespace {

// UDBADDUSER's return when the new record's key is already taken.
constexpr int16_t kDuplicateKey = 2;

// Every byte comes from an mt19937 with the given seed, so a byte lost by add, find or update
// shows in a memcmp and equal seeds give equal records; UserName is then zeroed and set, truncated
// to keep its terminating zero.
UserRecord MakeUser(const char* name, uint32_t seed = 1) {
  UserRecord u;
  std::mt19937 rng(seed);
  auto* bytes = reinterpret_cast<uint8_t*>(&u);
  for (size_t i = 0; i < sizeof u; ++i) bytes[i] = static_cast<uint8_t>(rng());
  std::memset(u.UserName, 0, sizeof u.UserName);
  std::strncpy(u.UserName, name, sizeof u.UserName - 1);
  return u;
}

class UserDb : public ::testing::Test {
 protected:
  // Each test gets a directory named after the test and a database opened with create.
  void SetUp() override {
    dir_ = storetest::FreshDir(std::string("udb_") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(UDBOPEN(dir_.c_str(), 1, 0, &h_), 0);
  }
  void TearDown() override { UDBCLOSE(h_); }

  void Add(const UserRecord& u) { ASSERT_EQ(UDBADDUSER(&u, h_), 0) << u.UserName; }

  // Ops 1 (first) and 2 (next) walk forwards, 4 (last) and 3 (previous) backwards; the loop ends
  // at the first nonzero return, which is 29 at the end. Index 1 is the name key, 2 the auxiliary
  // index.
  std::vector<std::string> Walk(int16_t index, bool backwards = false) {
    std::vector<std::string> names;
    UserRecord u;
    for (int16_t rc = UDBFINDSEQ(&u, backwards ? 4 : 1, index, h_); rc == 0;
         rc = UDBFINDSEQ(&u, backwards ? 3 : 2, index, h_)) {
      names.emplace_back(u.UserName);
    }
    return names;
  }

  std::string dir_;
  int16_t h_ = -1;
};

TEST_F(UserDb, FilesAreNamedAfterDirectoryAndNumber) {
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/userdb.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/userdb.idx"));
  // A newly created data file is 2048 bytes before any record is added.
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/userdb.dat"), 2048u);
  int16_t h3 = -1;
  // A trailing slash and database number 3 give userdb3.* in the same directory and a handle of
  // its own.
  ASSERT_EQ(UDBOPEN((dir_ + "/").c_str(), 1, 3, &h3), 0);
  EXPECT_NE(h3, h_);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/userdb3.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/userdb3.idx"));
  EXPECT_EQ(UDBCLOSE(h3), 0);
}

TEST_F(UserDb, AMissingDatabaseWithoutCreateIs12AndTakesNoSlot) {
  int16_t h = 77;
  // A missing database without create returns 12; whatever h holds afterwards is not checked.
  EXPECT_EQ(UDBOPEN((dir_ + "/none").c_str(), 0, 0, &h), 12);
  int16_t again = -1;
  ASSERT_EQ(UDBOPEN(dir_.c_str(), 0, 0, &again), 0);
  // Handles are given out in order, so a free slot after the failed open means the next open takes
  // h_+1.
  EXPECT_EQ(again, h_ + 1);  // the failed open left its slot free
  UDBCLOSE(again);
}

struct NameCase {
  const char* lookup;
  int16_t result;
};

TEST_F(UserDb, LookupsBuildTheKeyInNameForm) {
  Add(MakeUser("John smith"));
  Add(MakeUser("Al"));
  // Lookups fold case into name form and compare the first eight characters: "john smiTHERS" and
  // "John smit" share "John smi" with the stored name and are found, "John sm" has seven and gives
  // 202; "al\0junk" ends at its zero and finds "Al".
  const NameCase cases[] = {{"JOHN SMITH", 0}, {"john smith", 0},  {"John Smith", 0},
                            {"john smiTHERS", 0}, {"John smit", 0}, {"John sm", 202},
                            {"AL", 0},          {"al\0junk", 0},   {"Alf", 202}};
  for (const NameCase& c : cases) {
    UserRecord u;
    // The second and fourth arguments get odd values here; the results must not depend on them.
    EXPECT_EQ(UDBFINDUSER(&u, 17, c.lookup, -3, h_), c.result) << c.lookup;
    if (c.result == 0) {
      // Only the first two bytes are compared, enough to tell which record was found.
      EXPECT_EQ(std::memcmp(u.UserName, c.lookup[0] == 'A' || c.lookup[0] == 'a' ? "Al" : "John smi", 2), 0);
    }
  }
}

TEST_F(UserDb, IndexesLeftWithoutTheirDataFileAreReplacedOnCreation) {
  Add(MakeUser("Old timer"));
  ASSERT_EQ(UDBCLOSE(h_), 0);
  // Only the data file is removed, leaving the index; reopening with create must discard that
  // stale index.
  std::filesystem::remove(dir_ + "/userdb.dat");
  ASSERT_EQ(UDBOPEN(dir_.c_str(), 1, 0, &h_), 0);
  UserRecord u;
  EXPECT_EQ(UDBFINDUSER(&u, 0, "old timer", 1, h_), 202);
  Add(MakeUser("Old timer"));
  ASSERT_EQ(UDBFINDUSER(&u, 0, "old timer", 1, h_), 0);
}

TEST_F(UserDb, TheFirstEightCharactersMustBeUnique) {
  Add(MakeUser("John smith"));
  UserRecord twin = MakeUser("John smithers");
  // "John smithers" and "John smith" share their first eight characters, so they collide as keys.
  EXPECT_EQ(UDBADDUSER(&twin, h_), kDuplicateKey);
}

TEST_F(UserDb, ANameNotInNameFormIsReachedOnlyByWalks) {
  Add(MakeUser("jOHN"));
  UserRecord u;
  // Each lookup is turned into name form first, so a stored name not in that form is matched by
  // neither spelling, yet the walk still visits it.
  EXPECT_EQ(UDBFINDUSER(&u, 0, "jOHN", 1, h_), 202);
  EXPECT_EQ(UDBFINDUSER(&u, 0, "John", 1, h_), 202);
  EXPECT_EQ(Walk(1), std::vector<std::string>{"jOHN"});
}

TEST_F(UserDb, AllBytesOfARecordSurviveAddFindAndUpdate) {
  const UserRecord original = MakeUser("Mary", 42);
  Add(original);
  UserRecord found;
  ASSERT_EQ(UDBFINDUSER(&found, 0, "mary", 1, h_), 0);
  EXPECT_EQ(std::memcmp(&found, &original, sizeof found), 0);

  UserRecord changed = MakeUser("Mary", 43);
  ASSERT_EQ(UDBUPDATEUSER(&changed, h_), 0);
  ASSERT_EQ(UDBFINDUSER(&found, 0, "MARY", 1, h_), 0);
  EXPECT_EQ(std::memcmp(&found, &changed, sizeof found), 0);

  UserRecord stranger = MakeUser("Nobody");
  EXPECT_EQ(UDBUPDATEUSER(&stranger, h_), 202);
}

TEST_F(UserDb, WalksRunInKeyOrderAndEndWith29) {
  UserRecord u;
  // On an empty database a walk from either end returns 29 at once.
  EXPECT_EQ(UDBFINDSEQ(&u, 1, 1, h_), 29);
  EXPECT_EQ(UDBFINDSEQ(&u, 4, 1, h_), 29);
  for (const char* name : {"Zed", "Amy", "Kim", "Bo"}) Add(MakeUser(name));
  EXPECT_EQ(Walk(1), (std::vector<std::string>{"Amy", "Bo", "Kim", "Zed"}));
  EXPECT_EQ(Walk(1, true), (std::vector<std::string>{"Zed", "Kim", "Bo", "Amy"}));
  ASSERT_EQ(UDBFINDSEQ(&u, 4, 1, h_), 0);
  EXPECT_EQ(UDBFINDSEQ(&u, 2, 1, h_), 29);
  ASSERT_EQ(UDBFINDSEQ(&u, 1, 1, h_), 0);
  EXPECT_EQ(UDBFINDSEQ(&u, 3, 1, h_), 29);
  // Ops 0 and 5 lie outside the walk ops and give 201.
  EXPECT_EQ(UDBFINDSEQ(&u, 5, 1, h_), 201);
  EXPECT_EQ(UDBFINDSEQ(&u, 0, 1, h_), 201);
  // A find sets the walk position.
  ASSERT_EQ(UDBFINDUSER(&u, 0, "kim", 1, h_), 0);
  // Next after the find on "kim" moves on to Zed.
  ASSERT_EQ(UDBFINDSEQ(&u, 2, 1, h_), 0);
  EXPECT_STREQ(u.UserName, "Zed");
}

TEST_F(UserDb, HandlesThatAreNotOpenAre200) {
  UserRecord u = MakeUser("X");
  // None of these handles is open; every call returns 200, while closing one returns 0.
  for (int16_t handle : {int16_t{-1}, int16_t{63}, int16_t{64}, int16_t{1000}}) {
    EXPECT_EQ(UDBADDUSER(&u, handle), 200);
    EXPECT_EQ(UDBFINDUSER(&u, 0, "X", 1, handle), 200);
    EXPECT_EQ(UDBUPDATEUSER(&u, handle), 200);
    EXPECT_EQ(UDBFINDSEQ(&u, 1, 1, handle), 200);
    EXPECT_EQ(UDBAUXINDEX(1, 145, 0, handle), 200);
    EXPECT_EQ(UDBCLOSE(handle), 0);
  }
}

// Four threads add 100 users each through one handle at once; all 400 must be walkable afterwards,
// and a name from the last thread must be found through the case-folding lookup.
TEST_F(UserDb, ThreadsOfOneProcessTakeTurnsThroughTheStoreSemaphore) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 100; ++i) {
        const std::string name = "T" + std::to_string(t) + "-" + std::to_string(i);
        UserRecord u = MakeUser(name.c_str(), static_cast<uint32_t>(t * 1000 + i));
        EXPECT_EQ(UDBADDUSER(&u, h_), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Walk(1).size(), 400u);
  UserRecord u;
  EXPECT_EQ(UDBFINDUSER(&u, 0, "t3-99", 1, h_), 0);
}

// ---- auxiliary index ------------------------------------------------------

TEST_F(UserDb, AuxIndexOverOneByteOrdersFullyWithTiesByPosition) {
  const std::pair<const char*, uint8_t> users[] = {{"Cat", 50}, {"Ann", 10}, {"Eve", 50},
                                                   {"Bob", 99}, {"Dan", 10}};
  for (auto [name, level] : users) {
    UserRecord u = MakeUser(name);
    u.UserSecurity = level;
    Add(u);
  }
  // Arguments are field length, byte offset, a flag and the handle; the resulting order follows
  // UserSecurity, and walks over it use index 2.
  ASSERT_EQ(UDBAUXINDEX(1, 145, 0, h_), 0);
  // Ties (Ann and Dan at 10, Cat and Eve at 50) keep the order the records were added, and the
  // backward walk is the exact reverse.
  EXPECT_EQ(Walk(2), (std::vector<std::string>{"Ann", "Dan", "Cat", "Eve", "Bob"}));
  EXPECT_EQ(Walk(2, true), (std::vector<std::string>{"Bob", "Eve", "Cat", "Dan", "Ann"}));
}

TEST_F(UserDb, AuxIndexOverAReversed32BitFieldUsesItsHigh16Bits) {
  const std::pair<const char*, uint32_t> users[] = {
      {"Ann", 0x00020005}, {"Bob", 0x00010009}, {"Cat", 0x00020001}, {"Dan", 0x7FFF0000},
      {"Eve", 0x00010001}};
  for (auto [name, number] : users) {
    UserRecord u = MakeUser(name);
    // The 32-bit value is written at byte offset 300 in host byte order.
    std::memcpy(reinterpret_cast<uint8_t*>(&u) + 300, &number, 4);
    Add(u);
  }
  // Flag 1 with length 4 orders by the high 16 bits of the value, so its low half does not affect
  // the order.
  ASSERT_EQ(UDBAUXINDEX(4, 300, 1, h_), 0);
  // 0x0001: Bob, Eve (record order); 0x0002: Ann, Cat; then Dan.
  EXPECT_EQ(Walk(2), (std::vector<std::string>{"Bob", "Eve", "Ann", "Cat", "Dan"}));
  // The records themselves are untouched.
  UserRecord u;
  ASSERT_EQ(UDBFINDUSER(&u, 0, "Ann", 1, h_), 0);
  uint32_t stored = 0;
  std::memcpy(&stored, reinterpret_cast<uint8_t*>(&u) + 300, 4);
  EXPECT_EQ(stored, 0x00020005u);
}

TEST_F(UserDb, AuxIndexOverATwentyByteFieldOrdersByItsFirstSixteenBytes) {
  const std::pair<const char*, const char*> users[] = {{"Ann", "Springfield North"},
                                                       {"Bob", "Albany"},
                                                       {"Cat", "Springfield South"},
                                                       {"Dan", "Boston"}};
  for (auto [name, city] : users) {
    UserRecord u = MakeUser(name);
    // The 20 bytes are zeroed first, since MakeUser left random bytes there that would otherwise
    // follow the shorter names.
    std::memset(reinterpret_cast<uint8_t*>(&u) + 400, 0, 20);
    std::memcpy(reinterpret_cast<uint8_t*>(&u) + 400, city, std::strlen(city));
    Add(u);
  }
  ASSERT_EQ(UDBAUXINDEX(20, 400, 0, h_), 0);
  // "Springfield Nort" and "Springfield Sout" differ within 16 bytes.
  EXPECT_EQ(Walk(2), (std::vector<std::string>{"Bob", "Dan", "Ann", "Cat"}));
}

TEST_F(UserDb, AuxIndexRefusesFieldsOutsideTheRecordAndRebuildsOnASecondCall) {
  for (const char* name : {"Ann", "Bob"}) {
    UserRecord u = MakeUser(name);
    u.UserAge = name[0] == 'A' ? 80 : 20;
    u.UserSex = name[0] == 'A' ? 1 : 2;
    Add(u);
  }
  // Each call must fail: a field past the record's end, a length of 61, a length of 0, a negative
  // offset.
  EXPECT_NE(UDBAUXINDEX(4, 2046, 0, h_), 0);
  EXPECT_NE(UDBAUXINDEX(61, 0, 0, h_), 0);
  EXPECT_NE(UDBAUXINDEX(0, 0, 0, h_), 0);
  EXPECT_NE(UDBAUXINDEX(2, -1, 0, h_), 0);
  // Directory entries before any auxiliary index is built; one build adds exactly one file.
  const auto files_before = std::distance(std::filesystem::directory_iterator(dir_), {});

  ASSERT_EQ(UDBAUXINDEX(1, 30, 0, h_), 0);  // age
  EXPECT_EQ(Walk(2), (std::vector<std::string>{"Bob", "Ann"}));
  // A second call replaces the first index rather than adding another file.
  ASSERT_EQ(UDBAUXINDEX(1, 31, 0, h_), 0);  // sex: the index is built anew
  EXPECT_EQ(Walk(2), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), files_before + 1);

  // The auxiliary index is not updated by later adds, and its file goes at close.
  Add(MakeUser("Cy"));
  // Cy is missing from the walk because the index keeps only the records present when it was
  // built.
  EXPECT_EQ(Walk(2).size(), 2u);
  ASSERT_EQ(UDBCLOSE(h_), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), files_before);
  ASSERT_EQ(UDBOPEN(dir_.c_str(), 0, 0, &h_), 0);
  UserRecord u;
  // Walking index 2 after reopening fails, as the index did not outlive the close.
  EXPECT_NE(UDBFINDSEQ(&u, 1, 2, h_), 0);  // no auxiliary index any more
}

}  // namespace
