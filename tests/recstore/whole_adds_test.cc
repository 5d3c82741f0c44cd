// Adds are whole: processes adding at once get distinct numbers in order,
// counts see no half-done add, and an add that fails part way leaves nothing
// of itself behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/io.h"
#include "recstore/keyfile/keyfile.h"
#include "store_env.h"
#include "support/child_process.h"

namespace {

using testsupport::SpawnChild;
using testsupport::WaitChild;
namespace io = keyfile::io;

constexpr int16_t kArea = 5;

MessageRecord Message(const char* name) {
  MessageRecord m;
  std::memset(&m, 0, sizeof m);
  std::snprintf(m.MsgKeyName, sizeof m.MsgKeyName, "%s", name);
  return m;
}

std::string Body(int id, int i) { return "body " + std::to_string(id) + ":" + std::to_string(i); }

// The numbers met walking an index of a message area from first to last.
template <typename Walk>
std::vector<int32_t> WalkNumbers(Walk walk) {
  std::vector<int32_t> numbers;
  MessageRecord m;
  for (int16_t rc = walk(&m, kWalkFirst); rc == 0; rc = walk(&m, kWalkNext)) {
    numbers.push_back(m.MsgNumber);
  }
  return numbers;
}

int WalkCount(int16_t (*walk)(void*, int16_t, int16_t, int16_t), int16_t index, int16_t handle) {
  std::vector<uint8_t> record(2048);
  int n = 0;
  for (int16_t rc = walk(record.data(), kWalkFirst, index, handle); rc == 0;
       rc = walk(record.data(), kWalkNext, index, handle)) {
    ++n;
  }
  return n;
}

int32_t MessageCount(int16_t handle) {
  int32_t counts[2] = {};
  EXPECT_EQ(MDBQUERY(kMessageQueryCount, 0, counts, handle), 0);
  return counts[1];
}

// ---- several processes adding at once --------------------------------------

CHILD_ROLE(whole_adder) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(20) != 0) return 1;
  const std::string& dir = args[1];
  const int id = std::stoi(args[2]);
  const int count = std::stoi(args[3]);
  int16_t u = -1, m = -1, f = -1;
  if (UDBOPEN(dir.c_str(), 1, 0, &u) != 0) return 2;
  if (MDBOPEN(dir.c_str(), kArea, 1, &m) != 0) return 3;
  if (FDBOPEN(dir.c_str(), kArea, 1, &f) != 0) return 4;
  int32_t last = 0;
  for (int i = 0; i < count; ++i) {
    MessageRecord msg = Message("Poster");
    const std::string body = Body(id, i);
    msg.MsgTextLength = static_cast<uint16_t>(body.size());
    if (int rc = MDBADD(&msg, body.c_str(), m); rc != 0) return 10 + rc % 50;
    if (msg.MsgNumber <= last) return 5;  // this process's numbers rise
    last = msg.MsgNumber;
    UserRecord user;
    std::memset(&user, 0, sizeof user);
    std::snprintf(user.UserName, sizeof user.UserName, "W%d-%03d", id, i);
    if (int rc = UDBADDUSER(&user, u); rc != 0) return 60 + rc % 50;
    FileRecord file;
    std::memset(&file, 0, sizeof file);
    const std::string file_name = "w" + std::to_string(id) + "_" + std::to_string(i) + ".zip";
    std::memcpy(file.FileName, file_name.data(), std::min(file_name.size(), sizeof file.FileName - 1));
    file.FileKeyNumber = i;
    if (int rc = FDBADD(&file, nullptr, f); rc != 0) return 110 + rc % 50;
  }
  UDBCLOSE(u);
  MDBCLOSE(m);
  FDBCLOSE(f);
  return 0;
}

// Counts while others add: the message numbered as the count says must be
// there whole, since numbers run 1, 2, ... and a count sees only whole adds.
CHILD_ROLE(counter) {
  storetest::EnterDir(args[0]);
  if (UDBINIT(20) != 0) return 1;
  const std::string& dir = args[1];
  const int32_t until = std::stoi(args[2]);
  int16_t m = -1;
  for (int tries = 0; MDBOPEN(dir.c_str(), kArea, 0, &m) != 0; ++tries) {
    if (tries > 20000) return 2;
    usleep(500);
  }
  for (int32_t n = 0; n < until;) {
    int32_t counts[2] = {};
    if (MDBQUERY(kMessageQueryCount, 0, counts, m) != 0) return 3;
    if (counts[1] < n) return 4;
    n = counts[1];
    if (n == 0) continue;
    MessageRecord msg;
    if (MDBFIND(&msg, 0, &n, kMessageByNumber, kFindEqual, m) != 0) return 5;
    std::string body(msg.MsgTextLength, '\0');
    if (MDBREADTEXT(&msg, body.data(), m) != 0 || body.rfind("body ", 0) != 0) return 6;
  }
  MDBCLOSE(m);
  return 0;
}

TEST(WholeAdds, FourProcessesGetDistinctNumbersInOrderAndCountsSeeOnlyWholeAdds) {
  const std::string dir = storetest::FreshDir("whole_four");
  constexpr int kProcesses = 4, kEach = 120;
  std::vector<pid_t> pids;
  pids.push_back(SpawnChild("counter", {storetest::ProcessDir(), dir,
                                        std::to_string(kProcesses * kEach)}));
  for (int id = 1; id <= kProcesses; ++id) {
    pids.push_back(SpawnChild("whole_adder", {storetest::ProcessDir(), dir, std::to_string(id),
                                              std::to_string(kEach)}));
  }
  for (pid_t pid : pids) EXPECT_EQ(WaitChild(pid, 110), 0);

  int16_t u = -1, m = -1, f = -1;
  ASSERT_EQ(MDBOPEN(dir.c_str(), kArea, 0, &m), 0);
  ASSERT_EQ(UDBOPEN(dir.c_str(), 0, 0, &u), 0);
  ASSERT_EQ(FDBOPEN(dir.c_str(), kArea, 0, &f), 0);
  const auto by_number =
      WalkNumbers([&](MessageRecord* r, int16_t op) { return MDBFINDSEQ(r, op, 2, m); });
  ASSERT_EQ(by_number.size(), size_t{kProcesses * kEach});
  for (size_t i = 0; i < by_number.size(); ++i) EXPECT_EQ(by_number[i], int32_t(i + 1));
  EXPECT_EQ(WalkCount(MDBFINDSEQ, 1, m), kProcesses * kEach);  // no name key left over
  EXPECT_EQ(MessageCount(m), kProcesses * kEach);
  EXPECT_EQ(WalkCount(UDBFINDSEQ, 1, u), kProcesses * kEach);
  EXPECT_EQ(keyfile::KFCOUNT(recstore::Store().users[u].files[0]), kProcesses * kEach);
  EXPECT_EQ(WalkCount(FDBFINDSEQ, 1, f), kProcesses * kEach);
  EXPECT_EQ(WalkCount(FDBFINDSEQ, 2, f), kProcesses * kEach);
  UDBCLOSE(u);
  MDBCLOSE(m);
  FDBCLOSE(f);
}

// ---- an add failing part way ------------------------------------------------

// Fails the n-th write (pwrite or append) after being armed, once.
int writes_left = -1;
io::Calls real_calls = io::DefaultCalls();

bool FailThisWrite() {
  if (writes_left < 0) return false;
  if (--writes_left > 0) return false;
  writes_left = -1;
  errno = EIO;
  return true;
}

ssize_t FailingPwrite(int fd, const void* b, size_t n, off_t at) {
  return FailThisWrite() ? -1 : real_calls.pwrite(fd, b, n, at);
}

ssize_t FailingAppend(int fd, const void* b, size_t n, off_t* at) {
  return FailThisWrite() ? -1 : real_calls.append(fd, b, n, at);
}

int writes_seen = 0;
ssize_t CountingPwrite(int fd, const void* b, size_t n, off_t at) {
  ++writes_seen;
  return real_calls.pwrite(fd, b, n, at);
}
ssize_t CountingAppend(int fd, const void* b, size_t n, off_t* at) {
  ++writes_seen;
  return real_calls.append(fd, b, n, at);
}

class FailingWrites : public ::testing::Test {
 protected:
  void TearDown() override { io::SetCalls(real_calls); }

  // The writes one add makes.
  static int WritesOf(const std::function<int16_t()>& add) {
    io::Calls counting = real_calls;
    counting.pwrite = CountingPwrite;
    counting.append = CountingAppend;
    writes_seen = 0;
    io::SetCalls(counting);
    EXPECT_EQ(add(), 0);
    io::SetCalls(real_calls);
    return writes_seen;
  }

  // Runs `add` with its n-th write failing; true when the add still
  // succeeded (a write whose failure the layer absorbs).
  static bool AddFailingWrite(int n, const std::function<int16_t()>& add) {
    io::Calls failing = real_calls;
    failing.pwrite = FailingPwrite;
    failing.append = FailingAppend;
    writes_left = n;
    io::SetCalls(failing);
    const int16_t rc = add();
    io::SetCalls(real_calls);
    writes_left = -1;
    return rc == 0;
  }
};

// Every write of a message add failing in turn: the area keeps one name key
// and one number key per counted message, numbers 1..count in order, bodies
// where their records say, and the next add takes the next number.
TEST_F(FailingWrites, AMessageAddFailingAtAnyWriteLeavesNoDebris) {
  // 31 messages fill the first name leaf: the measured add splits it.
  constexpr int kBefore = 31;
  const std::string probe = storetest::FreshDir("fail_probe");
  int16_t h = -1;
  ASSERT_EQ(MDBOPEN(probe.c_str(), kArea, 1, &h), 0);
  auto add = [&](int i) {
    return [&h, i] {
      MessageRecord msg = Message("Someone");
      const std::string body = Body(0, i);
      msg.MsgTextLength = static_cast<uint16_t>(body.size());
      return MDBADD(&msg, body.c_str(), h);
    };
  };
  for (int i = 0; i < kBefore; ++i) ASSERT_EQ(add(i)(), 0);
  const int writes = WritesOf(add(kBefore));
  MDBCLOSE(h);
  ASSERT_GT(writes, 7);  // header, body, record, two leaves and a split's nodes

  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    const std::string dir = storetest::FreshDir("fail_msg");
    ASSERT_EQ(MDBOPEN(dir.c_str(), kArea, 1, &h), 0);
    for (int i = 0; i < kBefore; ++i) ASSERT_EQ(add(i)(), 0);
    const int expected = kBefore + (AddFailingWrite(n, add(kBefore)) ? 1 : 0);
    EXPECT_EQ(MessageCount(h), expected);
    EXPECT_EQ(WalkCount(MDBFINDSEQ, 1, h), expected);
    const auto numbers =
        WalkNumbers([&](MessageRecord* r, int16_t op) { return MDBFINDSEQ(r, op, 2, h); });
    ASSERT_EQ(numbers.size(), size_t(expected));
    for (int i = 0; i < expected; ++i) EXPECT_EQ(numbers[i], i + 1);
    // (An add whose body write failed still succeeds, keeping the offset it
    // was given, as the add is described; so only the earlier bodies count.)
    MessageRecord m;
    for (int i = 0; i < kBefore; ++i) {
      const int32_t number = i + 1;
      ASSERT_EQ(MDBFIND(&m, 0, &number, kMessageByNumber, kFindEqual, h), 0);
      std::string body(m.MsgTextLength, '\0');
      ASSERT_EQ(MDBREADTEXT(&m, body.data(), h), 0);
      EXPECT_EQ(body, Body(0, i));
    }
    MessageRecord next = Message("Later");
    ASSERT_EQ(MDBADD(&next, nullptr, h), 0);
    EXPECT_EQ(next.MsgNumber, expected + 1);
    MDBCLOSE(h);
  }
}

// The same for users and file entries, and a key already there: the count of
// records always equals the keys of each index.
TEST_F(FailingWrites, UserAndFileAddsFailingAtAnyWriteOrOnADuplicateLeaveNoDebris) {
  int16_t u = -1, f = -1;
  auto add_user = [&](const char* name) {
    return [&u, name] {
      UserRecord user;
      std::memset(&user, 0, sizeof user);
      std::snprintf(user.UserName, sizeof user.UserName, "%s", name);
      return UDBADDUSER(&user, u);
    };
  };
  auto add_file = [&](const char* name, int32_t number) {
    return [&f, name, number] {
      FileRecord file;
      std::memset(&file, 0, sizeof file);
      std::snprintf(file.FileName, sizeof file.FileName, "%s", name);
      file.FileKeyNumber = number;
      return FDBADD(&file, "a description", f);
    };
  };
  auto check = [&](int users, int files) {
    EXPECT_EQ(keyfile::KFCOUNT(recstore::Store().users[u].files[0]), users);
    EXPECT_EQ(WalkCount(UDBFINDSEQ, 1, u), users);
    EXPECT_EQ(keyfile::KFCOUNT(recstore::Store().files[f].files[0]), files);
    EXPECT_EQ(WalkCount(FDBFINDSEQ, 1, f), files);
    EXPECT_EQ(WalkCount(FDBFINDSEQ, 2, f), files);
  };
  auto open = [&](const std::string& dir) {
    ASSERT_EQ(UDBOPEN(dir.c_str(), 1, 0, &u), 0);
    ASSERT_EQ(FDBOPEN(dir.c_str(), kArea, 1, &f), 0);
    ASSERT_EQ(add_user("FIRST")(), 0);
    ASSERT_EQ(add_file("first.zip", 7)(), 0);
  };
  auto close = [&] {
    UDBCLOSE(u);
    FDBCLOSE(f);
  };

  open(storetest::FreshDir("dup_probe"));
  EXPECT_EQ(add_user("FIRST")(), keyfile::kErrDuplicateKey);
  EXPECT_EQ(add_file("FIRST.ZIP", 8)(), keyfile::kErrDuplicateKey);
  check(1, 1);
  const int user_writes = WritesOf(add_user("SECOND"));
  const int file_writes = WritesOf(add_file("second.zip", 7));
  check(2, 2);
  close();

  for (int n = 1; n <= std::max(user_writes, file_writes); ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    open(storetest::FreshDir("fail_uf"));
    int users = 1, files = 1;
    if (n <= user_writes && AddFailingWrite(n, add_user("SECOND"))) ++users;
    if (n <= file_writes && AddFailingWrite(n, add_file("second.zip", 7))) ++files;
    check(users, files);
    close();
  }
}

// ---- the auxiliary index's temporary file ----------------------------------

int temps_left = -1;
int FailingMakeTemp(char* name_template, int flags) {
  if (temps_left >= 0 && --temps_left == 0) {
    errno = ENOSPC;
    return -1;
  }
  return real_calls.make_temp(name_template, flags);
}

TEST(AuxIndex, AFailedBuildLeavesNoTemporaryFile) {
  const std::string dir = storetest::FreshDir("aux_fail");
  int16_t u = -1;
  ASSERT_EQ(UDBOPEN(dir.c_str(), 1, 0, &u), 0);
  const auto before = std::distance(std::filesystem::directory_iterator(dir), {});
  // The first temporary is the index's name, the second the file written
  // under a private name before it is linked there.
  io::Calls failing = real_calls;
  failing.make_temp = FailingMakeTemp;
  temps_left = 2;
  io::SetCalls(failing);
  EXPECT_NE(UDBAUXINDEX(8, 40, 0, u), 0);
  io::SetCalls(real_calls);
  temps_left = -1;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), before);
  UDBCLOSE(u);
}

}  // namespace
