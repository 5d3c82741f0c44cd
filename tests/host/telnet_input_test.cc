// A telnet caller's keys go from the bridge straight into the line's serial
// ring; while the line's reader is parked they go to the line's device for
// the program that took it over, and back to the ring once the reader runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/line_reader.h"
#include "host/telnet_bridge.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "support/test_installation.h"

namespace {

constexpr int kLine = 1;
constexpr size_t kGreetingBytes = 15;
constexpr int kPatienceMs = 10000;

size_t Waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

// Polls until `fd` holds `want` unread bytes; false when they do not come.
bool AwaitWaiting(int fd, size_t want) {
  for (int waited = 0; waited < kPatienceMs; waited += 5) {
    if (Waiting(fd) >= want) return true;
    poll(nullptr, 0, 5);
  }
  return false;
}

std::string ReadFrom(int fd, size_t want) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPatienceMs) <= 0) break;
    char buf[256];
    const ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class TelnetInputTest : public testsupport::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller_), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_), 0);
    block()->ComHandle = static_cast<uint16_t>(line_[0]);
    ASSERT_EQ(SERSETXON(0, 1500, block()), 1);
    route_ = std::make_unique<host::InputRoute>(&inst_, kLine, line_[0]);
    ASSERT_TRUE(bridge_.Start(caller_[1], line_[1], route_.get()));
    ASSERT_EQ(reader_.Start(&inst_, kLine, route_.get()), platform::kNoError);
    ASSERT_EQ(ReadFrom(caller_[0], kGreetingBytes).size(), kGreetingBytes);
  }
  void TearDown() override {
    reader_.Stop();
    bridge_.Stop();
    route_.reset();
    if (caller_[0] >= 0) close(caller_[0]);
    close(line_[0]);
  }
  LineBlock* block() { return inst_.Block(kLine); }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(caller_[0], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  std::string ReadKeys(size_t count) {
    std::string got;
    while (got.size() < count) got += static_cast<char>(SERREADC(block()));
    return got;
  }

  int caller_[2] = {-1, -1};  // [0] is the caller's telnet client
  int line_[2] = {-1, -1};    // [0] is the line's ComHandle
  std::unique_ptr<host::InputRoute> route_;
  host::TelnetBridge bridge_;
  host::LineReader reader_;
};

TEST_F(TelnetInputTest, KeysReachTheRingWithoutTheLinesStreamAndCountAsActivity) {
  Type("ab");
  EXPECT_EQ(ReadKeys(2), "ab");
  EXPECT_EQ(Waiting(line_[0]), 0u);
  EXPECT_NE(host::LastActivity(kLine), 0);
}

TEST_F(TelnetInputTest, MoreThanTheRingHoldsArrivesWholeAndInOrder) {
  std::string keys;
  for (int i = 0; i < 3 * kRxRingEntries; ++i) keys += static_cast<char>('a' + i % 26);
  Type(keys);
  EXPECT_EQ(ReadKeys(keys.size()), keys);
}

TEST_F(TelnetInputTest, ParkedReaderLeavesTheKeysToTheDeviceAndTheRingGetsThemAfterRestart) {
  Type("a");
  EXPECT_EQ(ReadKeys(1), "a");
  EXPECT_EQ(SERTHREADCTL(0, block()), 0);

  // The device is the program's now: it reads the keys, the ring stays empty.
  Type("OK");
  ASSERT_EQ(SERSETXON(0, 500, block()), 1);
  EXPECT_EQ(SERREADCOM(block()), 'O');
  EXPECT_EQ(SERREADCOM(block()), 'K');
  EXPECT_EQ(block()->RxCount, 0);

  // Keys the program left unread come before those typed after the restart.
  Type("xy");
  ASSERT_TRUE(AwaitWaiting(line_[0], 2));
  EXPECT_EQ(SERTHREADCTL(1, block()), 1);
  ASSERT_EQ(SERSETXON(0, 1500, block()), 1);
  Type("z");
  EXPECT_EQ(ReadKeys(3), "xyz");
  Type("w");
  EXPECT_EQ(ReadKeys(1), "w");
  EXPECT_EQ(Waiting(line_[0]), 0u);
}

TEST_F(TelnetInputTest, ACallerWhoHangsUpWakesTheWaitingLineAtOnce) {
  close(caller_[0]);
  caller_[0] = -1;
  EXPECT_EQ(SERREADC(block()), 0);  // woken through its attention event
  EXPECT_EQ(SERCONNECTED(block()), 0);
}

}  // namespace
