// Output that only the caller's port sees leaves in one transfer where the
// device is a byte stream; where write boundaries show (packet devices) and
// where the device fills up, the pieces are those of the separate writes.
// The per-process table of descriptors notices a number reused for another
// file and a new open of the same terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "line_devices.h"
#include "line_fixture.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/serial_device.h"

namespace {

using testsupport::LineOutputTest;
using testsupport::PtyPair;
using testsupport::ReadAvailable;
using testsupport::SocketPair;

std::vector<std::string> Datagrams(int fd) {
  std::vector<std::string> all;
  char buf[256];
  for (ssize_t got; (got = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) all.emplace_back(buf, static_cast<size_t>(got));
  return all;
}

struct PacketCase {
  std::string text;
  std::vector<std::string> datagrams;
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class PacketLineTest : public LineOutputTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(PacketLineTest, EveryRunLineEndAndChunkIsAWriteOfItsOwn) {
  NewDevice(1, SOCK_SEQPACKET);
  EXPECT_EQ(SERWRITE(GetParam().text.c_str(), line(1)), 1);
  EXPECT_EQ(Datagrams(Peer(1)), GetParam().datagrams);
}

const std::string k50(50, 'q');

INSTANTIATE_TEST_SUITE_P(
    Boundaries, PacketLineTest,
    ::testing::Values(PacketCase{"ab\ncd", {"ab", "\r\n", "cd"}},
                      PacketCase{"\n\r\n", {"\r\n", "\r\n"}},
                      PacketCase{"x\n\ny", {"x", "\r\n", "y"}},
                      PacketCase{k50 + "\n" + k50,
                                 {std::string(40, 'q'), std::string(10, 'q'), "\r\n",
                                  std::string(40, 'q'), std::string(10, 'q')}}));

// Lines "NNNNN <text>\n" of varying length, and what the caller receives.
std::string NumberedLines(int count, std::string* sent) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string line = std::to_string(100000 + i) + " " + std::string(static_cast<size_t>(i % 97), 'a' + i % 26);
    text += line + "\n";
    *sent += line + "\r\n";
  }
  return text;
}

TEST_F(LineOutputTest, AFullDeviceStillGetsEveryByteInOrder) {
  int small = 4096;
  ASSERT_EQ(setsockopt(line(1)->ComHandle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::string expected;
  const std::string text = NumberedLines(6000, &expected);  // far more than the device holds
  std::thread writer([&] { EXPECT_EQ(SERWRITE(text.c_str(), line(1)), 1); });
  const std::vector<uint8_t> got = ReadAvailable(Peer(1), expected.size());
  writer.join();
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
}

TEST_F(LineOutputTest, ATextOnAPtyLineArrivesAsWritten) {
  PtyPair p = PtyPair::Open();
  line(1)->ComHandle = static_cast<uint16_t>(p.slave.get());
  std::string expected;
  const std::string text = NumberedLines(40, &expected);
  EXPECT_EQ(SERWRITE(text.c_str(), line(1)), 1);
  const std::vector<uint8_t> got = ReadAvailable(p.master.get(), expected.size());
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
}

TEST_F(LineOutputTest, AFarEndGoneLosesTheTextQuietly) {
  close(Peer(1));
  EXPECT_EQ(SERWRITE("nobody\nlistens\n", line(1)), 1);
  NewDevice(1, SOCK_STREAM);  // the fixture closes the peer it keeps
}

// Points `number` at what `fd` holds (closing both the old file and fd).
void Renumber(int fd, int number) {
  ASSERT_EQ(dup2(fd, number), number);
  close(fd);
}

TEST(DeviceTable, ANumberReusedForASocketForgetsTheOldSettings) {
  SocketPair first = SocketPair::Open();
  platform::DeviceControlBlock dcb{};
  dcb.write_timeout = 7;
  dcb.read_timeout = 9;
  ASSERT_EQ(platform::DeviceSetControlBlock(first.line.get(), dcb), platform::kNoError);
  SocketPair second = SocketPair::Open();
  Renumber(second.line.Release(), first.line.get());
  platform::DeviceControlBlock now{};
  ASSERT_EQ(platform::DeviceGetControlBlock(first.line.get(), &now), platform::kNoError);
  EXPECT_EQ(now.write_timeout, platform::kDefaultWriteTimeout);
  EXPECT_EQ(now.read_timeout, platform::kDefaultReadTimeout);
  const char byte = 'z';
  size_t written = 0;
  EXPECT_EQ(platform::DeviceWrite(first.line.get(), &byte, 1, &written), platform::kNoError);
  EXPECT_EQ(ReadAvailable(second.far.get(), 1), std::vector<uint8_t>{'z'});
}

TEST(DeviceTable, AHungUpPtyNumberReusedForASocketWritesAgain) {
  PtyPair p = PtyPair::Open();
  const int number = p.slave.get();
  ASSERT_EQ(platform::DeviceSetModemControl(number, 0, 0xFE), platform::kNoError);
  ASSERT_EQ(platform::ClassifyDevice(number), platform::DeviceKind::kPtyHungUp);
  SocketPair s = SocketPair::Open();
  Renumber(s.line.Release(), number);
  EXPECT_EQ(platform::ClassifyDevice(number), platform::DeviceKind::kSocket);
  const std::string_view parts[] = {"again", "\r\n"};
  size_t written = 0;
  EXPECT_EQ(platform::DeviceWriteNow(number, parts, &written), platform::kNoError);
  EXPECT_EQ(written, 7u);
  const std::vector<uint8_t> got = ReadAvailable(s.far.get(), 7);
  EXPECT_EQ(std::string(got.begin(), got.end()), "again\r\n");
}

TEST(DeviceTable, ANewOpenOfTheSameTerminalIsPreparedAgain) {
  PtyPair p = PtyPair::Open();
  const int number = p.slave.get();
  ASSERT_EQ(platform::ClassifyDevice(number), platform::DeviceKind::kPtySlave);
  // Someone else opens the same slave (blocking) under the number and sets
  // it to translate line ends on output.
  const int again = open(p.slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(again, 0);
  Renumber(again, number);
  termios cooked{};
  ASSERT_EQ(tcgetattr(number, &cooked), 0);
  cooked.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(number, TCSANOW, &cooked), 0);
  const std::string_view parts[] = {"one\n", "two\n"};
  size_t written = 0;
  EXPECT_EQ(platform::DeviceWriteNow(number, parts, &written), platform::kNoError);
  EXPECT_EQ(written, 8u);
  const std::vector<uint8_t> got = ReadAvailable(p.master.get(), 8);
  EXPECT_EQ(std::string(got.begin(), got.end()), "one\ntwo\n");  // raw again: no CR added
  EXPECT_NE(fcntl(number, F_GETFL) & O_NONBLOCK, 0);
}

TEST(DeviceTable, PacketDevicesAreLeftToSeparateWrites) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  const std::string_view parts[] = {"a", "b"};
  size_t written = 9;
  EXPECT_EQ(platform::DeviceWriteNow(sv[0], parts, &written), platform::kErrInvalidCategory);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(Datagrams(sv[1]).empty());
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
