// Slots, pool entries and tags of the open exports (in fresh processes), and
// several processes using the same databases at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/frame.h"
#include "store_env.h"
#include "support/child_process.h"

namespace {

using testsupport::SpawnChild;
using testsupport::WaitChild;

int RunChild(const std::string& role, std::vector<std::string> args) {
  // Runs a role in a fresh process, so the store starts unopened; the role's nonzero return names
  // the check that failed.
  return WaitChild(SpawnChild(role, std::move(args)), 110);
}

CHILD_ROLE(slots_of_a_kind) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(255) != 0) return 1;
  for (int i = 0; i < 64; ++i) {
    int16_t h = -1;
    // Handles are handed out 0 through 63 in order.
    if (UDBOPEN(nullptr, 1, 0, &h) != 0 || h != i) return 2;
  }
  int16_t h = 1234;
  // The 65th open of a kind fails with 200 and leaves the handle untouched.
  if (UDBOPEN(nullptr, 1, 0, &h) != 200 || h != 1234) return 3;  // handle left unchanged
  // Every open user database uses tags 1, 2, 3.
  for (int i = 0; i < 64; ++i) {
    const auto& slot = recstore::Store().users[i];
    for (int f = 0; f < 3; ++f) {
      if (recstore::Store().pool[slot.files[f]].tag != f + 1) return 4;
    }
  }
  UDBCLOSE(5);
  // Closing slot 5 frees it, and the next open takes that slot.
  if (UDBOPEN(nullptr, 1, 0, &h) != 0 || h != 5) return 5;
  return 0;
}

TEST(OpenShape, A65thDatabaseOfAKindIs200) {
  EXPECT_EQ(RunChild("slots_of_a_kind", {storetest::FreshDir("slots")}), 0);
}

CHILD_ROLE(current_directory_names) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(20) != 0) return 1;
  int16_t a = -1, b = -1, m = -1, f = -1;
  // nullptr and "" both mean the current directory, so a and b open the same files.
  if (UDBOPEN(nullptr, 1, 0, &a) != 0 || UDBOPEN("", 1, 0, &b) != 0) return 2;
  if (MDBOPEN(nullptr, 12, 1, &m) != 0 || FDBOPEN("", 5, 1, &f) != 0) return 3;
  for (const char* name : {"userdb.dat", "userdb.idx", "mdb012.dat", "mdb012a.idx", "mdb012b.idx",
                           "mdb012.txt", "fdb005.dat", "fdb005a.idx", "fdb005b.idx", "fdb005.txt",
                           "dlock"}) {
    // Names carry the database number zero-padded to three digits, with a and b index files and a
    // .txt file for message and file databases, plus a dlock file.
    if (access(name, F_OK) != 0) return 4;
  }
  UserRecord u;
  std::memset(&u, 0, sizeof u);
  std::strcpy(u.UserName, "Same file");
  // A user added through a is found through b under a lowercase spelling of the name.
  if (UDBADDUSER(&u, a) != 0 || UDBFINDUSER(&u, 0, "same file", 1, b) != 0) return 5;
  return 0;
}

TEST(OpenShape, ANullOrEmptyDirectoryMeansTheCurrentDirectory) {
  EXPECT_EQ(RunChild("current_directory_names", {storetest::FreshDir("cwd_names")}), 0);
}

CHILD_ROLE(open_without_init) {
  storetest::EnterDir(args[0]);
  int16_t h = 5;
  if (UDBOPEN(nullptr, 1, 0, &h) != 201 || h != 5) return 1;
  // UDBINIT(300) must fail with 1, and opens after a failed init still return 201.
  if (args[1] == "failed" && UDBINIT(300) != 1) return 2;
  if (MDBOPEN(nullptr, 1, 1, &h) != 201 || FDBOPEN(nullptr, 1, 1, &h) != 201) return 3;
  return 0;
}

TEST(OpenShape, WithoutASuccessfulUdbInitEveryOpenIs201) {
  EXPECT_EQ(RunChild("open_without_init", {storetest::FreshDir("noinit"), "never"}), 0);
  EXPECT_EQ(RunChild("open_without_init", {storetest::FreshDir("badinit"), "failed"}), 0);
}

CHILD_ROLE(pool_of_nine) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(static_cast<int16_t>(std::stoi(args[1]))) != 0) return 1;
  int16_t u = -1, m = 77;
  if (UDBOPEN(nullptr, 1, 0, &u) != 0) return 2;
  const int16_t rc = MDBOPEN(nullptr, 150, 1, &m);
  // With 7 the message database cannot open: 201, with m unchanged.
  if (args[1] == "7") return rc == 201 && m == 77 ? 0 : 3;
  if (rc != 0) return 4;
  // Message area 150 tags 754..758.
  for (int f = 0; f < 5; ++f) {
    if (recstore::Store().pool[recstore::Store().messages[m].files[f]].tag != 754 + f) return 5;
  }
  int16_t f = -1;
  // The pool is full after the user and message databases, so the file database only opens once
  // MDBCLOSE has freed the message entries.
  if (FDBOPEN(nullptr, 1, 1, &f) != 201) return 6;
  MDBCLOSE(m);
  if (FDBOPEN(nullptr, 1, 1, &f) != 0) return 7;
  for (int i = 0; i < 4; ++i) {
    if (recstore::Store().pool[recstore::Store().files[f].files[i]].tag != 755 + i) return 8;
  }
  // Pool entry 0 must read owner 1 both before the user database is closed and after it is closed
  // twice.
  if (recstore::Store().pool[0].owner != 1) return 9;
  UDBCLOSE(u);
  UDBCLOSE(u);  // a slot that is not open: nothing changes
  if (recstore::Store().pool[0].owner != 1) return 10;
  return 0;
}

TEST(OpenShape, AUserAndAMessageDatabaseNeedAPoolOfNine) {
  EXPECT_EQ(RunChild("pool_of_nine", {storetest::FreshDir("pool9"), "8"}), 0);
  EXPECT_EQ(RunChild("pool_of_nine", {storetest::FreshDir("pool8"), "7"}), 0);
}

// ---- several processes at once ---------------------------------------------

CHILD_ROLE(db_adder) {
  // Each adder opens the shared databases in args[1] and adds count user, message and file records
  // named after its id. Failed adds return 10, 60 or 110 plus rc mod 50, naming the record kind.
  storetest::EnterDir(args[0]);
  if (UDBINIT(20) != 0) return 1;
  const std::string& dir = args[1];
  const int id = std::stoi(args[2]);
  const int count = std::stoi(args[3]);
  int16_t u = -1, m = -1, f = -1;
  if (UDBOPEN(dir.c_str(), 1, 0, &u) != 0) return 2;
  if (MDBOPEN(dir.c_str(), 4, 1, &m) != 0) return 3;
  if (FDBOPEN(dir.c_str(), 4, 1, &f) != 0) return 4;
  for (int i = 0; i < count; ++i) {
    UserRecord user;
    // Filling the whole record with the id byte lets the parent check that a byte near its end
    // came from this process.
    std::memset(&user, id, sizeof user);
    // The name is then zeroed so the snprintf result stays terminated.
    std::memset(user.UserName, 0, sizeof user.UserName);
    std::snprintf(user.UserName, sizeof user.UserName, "U%d-%03d", id, i);
    if (int rc = UDBADDUSER(&user, u); rc != 0) return 10 + rc % 50;
    MessageRecord msg;
    std::memset(&msg, 0, sizeof msg);
    msg.MsgNumber = id * 1000 + i;
    std::snprintf(msg.MsgKeyName, sizeof msg.MsgKeyName, "Poster %d", id);
    const std::string body = "body " + std::to_string(msg.MsgNumber);
    msg.MsgTextLength = static_cast<uint16_t>(body.size());
    if (int rc = MDBADD(&msg, body.c_str(), m); rc != 0) return 60 + rc % 50;
    FileRecord file;
    std::memset(&file, 0, sizeof file);
    char file_name[32];
    std::snprintf(file_name, sizeof file_name, "f%d_%d.zip", id, i);
    // Copying at most one byte less than the field keeps a trailing zero.
    std::memcpy(file.FileName, file_name, std::min(std::strlen(file_name), sizeof file.FileName - 1));
    file.FileKeyNumber = i;
    if (int rc = FDBADD(&file, nullptr, f); rc != 0) return 110 + rc % 50;
  }
  UDBCLOSE(u);
  MDBCLOSE(m);
  FDBCLOSE(f);
  return 0;
}

TEST(SharedDatabases, ProcessesAddingAtOnceLoseNothing) {
  const std::string dir = storetest::FreshDir("shared_dbs");
  constexpr int kProcesses = 4, kEach = 150;
  std::vector<pid_t> pids;
  for (int id = 1; id <= kProcesses; ++id) {
    // All adders are started before any is waited for, so they write at the same time.
    pids.push_back(SpawnChild("db_adder", {storetest::ProcessDir(), dir, std::to_string(id),
                                           std::to_string(kEach)}));
  }
  for (pid_t pid : pids) EXPECT_EQ(WaitChild(pid, 110), 0);

  int16_t u = -1, m = -1, f = -1;
  ASSERT_EQ(UDBOPEN(dir.c_str(), 0, 0, &u), 0);
  ASSERT_EQ(MDBOPEN(dir.c_str(), 4, 0, &m), 0);
  ASSERT_EQ(FDBOPEN(dir.c_str(), 4, 0, &f), 0);
  for (int id = 1; id <= kProcesses; ++id) {
    for (int i = 0; i < kEach; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "U%d-%03d", id, i);
      UserRecord user;
      ASSERT_EQ(UDBFINDUSER(&user, 0, name, 1, u), 0) << name;
      // Byte 2047 must still hold the id byte the adder filled the record with.
      EXPECT_EQ(reinterpret_cast<uint8_t*>(&user)[2047], id);
      const int32_t number = id * 1000 + i;
      MessageRecord msg;
      // Looks the message up by its number; the argument 2 picks that key.
      ASSERT_EQ(MDBFIND(&msg, 0, &number, 2, 0, m), 0) << number;
      std::string body(msg.MsgTextLength, '\0');
      ASSERT_EQ(MDBREADTEXT(&msg, body.data(), m), 0);
      EXPECT_EQ(body, "body " + std::to_string(number));
      std::snprintf(name, sizeof name, "f%d_%d.zip", id, i);
      FileRecord file;
      ASSERT_EQ(FDBFIND(&file, 0, name, 2, 0, f), 0) << name;
    }
  }
  int32_t counts[2];
  ASSERT_EQ(MDBQUERY(1, 0, counts, m), 0);
  // The message count must equal every add from every process.
  EXPECT_EQ(counts[1], kProcesses * kEach);
  UDBCLOSE(u);
  MDBCLOSE(m);
  FDBCLOSE(f);
}

}  // namespace
