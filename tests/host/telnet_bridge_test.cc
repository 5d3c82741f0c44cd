#include "host/telnet_bridge.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/output_shortcut.h"
#include "platform/serial_device.h"

namespace {

// Reads until `want` bytes came or the peer closed (a safety limit of 10 s
// keeps a broken bridge from hanging the test).
std::string ReadExactly(int fd, size_t want) {
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[256];
    ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool SeesEndOfStream(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    ASSERT_TRUE(bridge.Start(caller[1], line[1]));
    greeting = ReadExactly(caller[0], 15);
  }
  void TearDown() override {
    bridge.Stop();
    close(caller[0]);
    close(line[0]);
  }
  int caller[2];  // [0] is the caller's telnet client
  int line[2];    // [0] is the line's ComHandle
  host::TelnetBridge bridge;
  std::string greeting;
};

TEST_F(BridgeTest, CarriesBytesBothWays) {
  EXPECT_EQ(greeting.size(), 15u);
  ASSERT_EQ(write(caller[0], "hi\r\0", 4), 4);
  EXPECT_EQ(ReadExactly(line[0], 3), "hi\r");
  ASSERT_EQ(write(line[0], "\xff ok", 4), 4);
  EXPECT_EQ(ReadExactly(caller[0], 5), "\xff\xff ok");
}

TEST_F(BridgeTest, CallerHangUpIsCarrierLossOnTheLine) {
  close(caller[0]);
  caller[0] = -1;
  EXPECT_TRUE(SeesEndOfStream(line[0]));
}

TEST_F(BridgeTest, LineHangUpClosesTheCallersConnection) {
  ASSERT_EQ(write(line[0], "bye\r\n", 5), 5);
  shutdown(line[0], SHUT_RDWR);
  EXPECT_EQ(ReadExactly(caller[0], 5), "bye\r\n");
  EXPECT_TRUE(SeesEndOfStream(caller[0]));
}

TEST_F(BridgeTest, Utf8CanBeSwitchedOnWhileRunning) {
  bridge.SetUtf8(true);
  // The switch is seen before the next bytes are carried; send a marker
  // first so the order does not depend on timing.
  ASSERT_EQ(write(caller[0], "x", 1), 1);
  EXPECT_EQ(ReadExactly(line[0], 1), "x");
  ASSERT_EQ(write(line[0], "\xcd", 1), 1);
  EXPECT_EQ(ReadExactly(caller[0], 3), "\u2550");
}

}  // namespace

// Pushes bytes into `fd` until it takes nothing for half a second; the count.
size_t FillUntilHeldBack(int fd) {
  const std::string chunk(64 * 1024, 'x');
  size_t total = 0;
  while (total < 256u * 1024 * 1024) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 500) <= 0) break;
    const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

// Neither side can make the bridge hold more than a bounded amount: what the
// other side does not read waits in the sockets, and the writer is held back.
TEST_F(BridgeTest, ASideThatDoesNotReadHoldsTheOtherBack) {
  const size_t to_caller = FillUntilHeldBack(line[0]);
  EXPECT_LT(to_caller, 16u * 1024 * 1024) << "the bridge kept taking output for a caller who reads nothing";
  const size_t to_line = FillUntilHeldBack(caller[0]);
  EXPECT_LT(to_line, 16u * 1024 * 1024) << "the bridge kept taking input for a line that reads nothing";
  // Reading again lets all of it through.
  EXPECT_EQ(ReadExactly(caller[0], to_caller).size(), to_caller);
}

// A caller who asks the same options on and off without end, and never reads
// the answers, is held back too: the answers cannot pile up in the bridge.
TEST_F(BridgeTest, ANegotiationFloodIsHeldBackWhenItsAnswersAreNotRead) {
  std::string storm;
  while (storm.size() < 64 * 1024) storm += "\xff\xfe\x03\xff\xfd\x03";  // DONT SGA, DO SGA
  size_t total = 0;
  while (total < 256u * 1024 * 1024) {
    pollfd p{caller[0], POLLOUT, 0};
    if (poll(&p, 1, 500) <= 0) break;
    const ssize_t n = send(caller[0], storm.data(), storm.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  EXPECT_LT(total, 16u * 1024 * 1024) << "the bridge kept answering a caller who reads nothing";
}

// A caller whose input is held back and who then hangs up is carrier loss on
// the line at once, not when the line has read what was held back.
TEST_F(BridgeTest, ACallerHangingUpWhileHeldBackIsCarrierLoss) {
  FillUntilHeldBack(caller[0]);
  close(caller[0]);
  caller[0] = -1;
  EXPECT_TRUE(SeesEndOfStream(line[0]));
}

// The line's last words (a goodbye) reach the caller even when the bridge is
// stopped the moment the line has written them.
TEST_F(BridgeTest, WhatTheLineWroteBeforeTheStopReachesTheCaller) {
  const std::string goodbye(32 * 1024, 'g');
  ASSERT_EQ(write(line[0], goodbye.data(), goodbye.size()), static_cast<ssize_t>(goodbye.size()));
  bridge.Stop();
  EXPECT_EQ(ReadExactly(caller[0], goodbye.size()).size(), goodbye.size());
}

// ---- the line's writes taken straight to the caller ----

class BridgeShortcutTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    bridge.TakeWritesOf(line[0]);
  }
  // A write as the line's device layer makes it.
  ssize_t LineSends(std::string_view text) {
    return platform::SendToStream(line[0], text.data(), text.size());
  }
  // The same, waiting while the stream has no room (each small write through
  // the stream takes a buffer of its own, so a bridge that is slow to read,
  // as on a busy machine, fills it long before its bytes do), as the device
  // layer waits.
  ssize_t LineSendsWhenThereIsRoom(std::string_view text) {
    for (;;) {
      const ssize_t n = LineSends(text);
      if (n >= 0 || errno != EAGAIN) return n;
      pollfd p{line[0], POLLOUT, 0};
      poll(&p, 1, 1000);
    }
  }
};

TEST_F(BridgeShortcutTest, WritesTakenDirectlyAreEncodedLikeTheStream) {
  const std::string text = "\xff ok\r x\r\n";
  const std::string encoded = "\xff\xff ok\r x\r\n";
  ASSERT_EQ(write(line[0], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(ReadExactly(caller[0], encoded.size()), encoded);
  ASSERT_EQ(LineSends(text), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(ReadExactly(caller[0], encoded.size()), encoded);
}

// Bytes that came through the stream (a door's, from another process) are
// never overtaken by a write taken directly after them.
TEST_F(BridgeShortcutTest, NothingOvertakesWhatCameThroughTheStream) {
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string door = "door " + std::to_string(i) + " ";
    const std::string board = "board " + std::to_string(i) + " ";
    ASSERT_EQ(write(line[0], door.data(), door.size()), static_cast<ssize_t>(door.size()));
    ASSERT_EQ(LineSendsWhenThereIsRoom(board), static_cast<ssize_t>(board.size()));
    expected += door + board;
  }
  EXPECT_EQ(ReadExactly(caller[0], expected.size()), expected);
}

// A caller who reads nothing holds direct writes back as it holds the stream:
// the writer is told there is no room, nothing is lost, the bridge holds a
// bounded amount.
TEST_F(BridgeShortcutTest, ACallerWhoDoesNotReadHoldsDirectWritesBack) {
  std::string sent;
  const std::string block(8 * 1024, 'x');
  for (int i = 0; sent.size() < 64u * 1024 * 1024; ++i) {
    std::string piece = block;
    piece[0] = static_cast<char>('a' + i % 26);
    const ssize_t n = LineSends(piece);
    if (n < 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    sent.append(piece, 0, static_cast<size_t>(n));
  }
  EXPECT_LT(sent.size(), 16u * 1024 * 1024) << "direct writes kept being taken for a caller who reads nothing";
  EXPECT_TRUE(ReadExactly(caller[0], sent.size()) == sent);
}

// Once the line drops DTR (hangs up), its writes fail and none reaches the
// caller.
TEST_F(BridgeShortcutTest, AfterTheHangUpNothingTheLineWritesReachesTheCaller) {
  ASSERT_EQ(LineSends("before"), 6);
  EXPECT_EQ(ReadExactly(caller[0], 6), "before");
  ASSERT_EQ(platform::DeviceSetModemControl(line[0], 0, 0), 0);
  size_t written = 0;
  EXPECT_NE(platform::DeviceWrite(line[0], "after", 5, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(SeesEndOfStream(caller[0]));
}
