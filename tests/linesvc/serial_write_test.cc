// Writing to a line's port: the device write with its time-out, single
// bytes with one retry after releasing the transmitter, serial-only text.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>
#include <vector>

#include "line_devices.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/serial_device.h"
#include "support/test_installation.h"

namespace {

using testsupport::PtyPair;
using testsupport::ReadAvailable;
using testsupport::SocketPair;

// Keeps a blocked write from stalling the test.
constexpr uint16_t kShortWriteTimeout = 5;  // 50 ms

// Builds a control block with the short write time-out, the given flow bits and the usual XON/XOFF
// characters, 0x11 and 0x13.
platform::DeviceControlBlock ShortWrites(uint8_t flow) {
  platform::DeviceControlBlock dcb{};
  dcb.write_timeout = kShortWriteTimeout;
  dcb.read_timeout = 100;
  dcb.handshake = platform::kHandshakeDtr;
  dcb.flow = flow;
  dcb.timeouts = platform::kTimeoutWaitForSomething;
  dcb.xon_char = 0x11;
  dcb.xoff_char = 0x13;
  return dcb;
}

// Waits until the slave's output is held (the XOFF went through the pty).
bool OutputHeld(int slave) {
  // Up to 2000 polls of 1 ms; output counts as held once the slave is no longer writable.
  for (int i = 0; i < 2000; ++i) {
    pollfd p{slave, POLLOUT, 0};
    if (poll(&p, 1, 1) == 0) return true;
  }
  return false;
}

TEST(DeviceWrite, WritesEverythingToASocket) {
  SocketPair s = SocketPair::Open();
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> received;
  // The far end reads in its own thread so the writer is never left with full socket buffers and
  // no one draining them.
  std::thread far([&] { received = ReadAvailable(s.far.get(), data.size()); });
  size_t written = 0;
  EXPECT_EQ(platform::DeviceWrite(s.line.get(), data.data(), data.size(), &written),
            platform::kNoError);
  far.join();
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(received, data);
}

TEST(DeviceWrite, GivesUpAfterTheWriteTimeOutAndSaysHowMuchWentOut) {
  SocketPair s = SocketPair::Open();
  ASSERT_EQ(platform::DeviceSetControlBlock(s.line.get(), ShortWrites(0)), platform::kNoError);
  // With no reader, the write fills the buffers and stops at the time-out, reporting a partial
  // count.
  std::vector<uint8_t> data(8 << 20);  // far more than the socket buffers hold
  size_t written = 0;
  EXPECT_EQ(platform::DeviceWrite(s.line.get(), data.data(), data.size(), &written),
            platform::kErrSemTimeout);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, data.size());
}

TEST(DeviceWrite, FarEndGoneIsABrokenPipe) {
  SocketPair s = SocketPair::Open();
  s.far.Reset();
  const uint8_t byte = 'x';
  size_t written = 0;
  // The far end is closed, so the write fails as a broken pipe with 0 written.
  EXPECT_EQ(platform::DeviceWrite(s.line.get(), &byte, 1, &written), platform::kErrBrokenPipe);
  EXPECT_EQ(written, 0u);
}

TEST(DeviceWrite, NotAnOpenDescriptor) {
  const uint8_t byte = 'x';
  // written starts at 9 to show it is reset to 0 even for an invalid handle.
  size_t written = 9;
  EXPECT_EQ(platform::DeviceWrite(-1, &byte, 1, &written), platform::kErrInvalidHandle);
  EXPECT_EQ(written, 0u);
}

TEST(DeviceWrite, HeldByXoffUntilTheTransmitterIsStarted) {
  PtyPair p = PtyPair::Open();
  ASSERT_EQ(platform::DeviceSetControlBlock(p.slave.get(), ShortWrites(platform::kFlowAutoTransmit)),
            platform::kNoError);
  // The XOFF sent from the master stops the slave's output until DeviceStartTransmit releases it.
  ASSERT_TRUE(testsupport::WriteAll(p.master.get(), std::vector<uint8_t>{0x13}));
  ASSERT_TRUE(OutputHeld(p.slave.get()));
  const uint8_t byte = 'h';
  size_t written = 0;
  EXPECT_EQ(platform::DeviceWrite(p.slave.get(), &byte, 1, &written), platform::kErrSemTimeout);
  EXPECT_EQ(platform::DeviceStartTransmit(p.slave.get()), platform::kNoError);
  EXPECT_EQ(platform::DeviceWrite(p.slave.get(), &byte, 1, &written), platform::kNoError);
  EXPECT_EQ(ReadAvailable(p.master.get(), 1), std::vector<uint8_t>{'h'});
}

class SerialWriteTest : public testsupport::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    pty_ = PtyPair::Open();
    ASSERT_GE(pty_.slave.get(), 0);
    // The pty slave is used directly, not through SERCOMOPEN.
    line()->ComHandle = static_cast<uint16_t>(pty_.slave.get());
  }
  LineBlock* line() { return inst_.Block(1); }

  PtyPair pty_;
};

TEST_F(SerialWriteTest, WriteComSendsTheLowByte) {
  // Only the low byte is sent: 0x1241 goes out as 0x41.
  EXPECT_EQ(SERWRITECOM(0x1241, line()), 1);
  EXPECT_EQ(SERWRITECOM(0x00FF, line()), 1);
  EXPECT_EQ(ReadAvailable(pty_.master.get(), 2), (std::vector<uint8_t>{0x41, 0xFF}));
}

TEST_F(SerialWriteTest, AFailingWriteIsRetriedOnceAfterReleasingTheTransmitter) {
  ASSERT_EQ(platform::DeviceSetControlBlock(pty_.slave.get(),
                                            ShortWrites(platform::kFlowAutoTransmit)),
            platform::kNoError);
  ASSERT_TRUE(testsupport::WriteAll(pty_.master.get(), std::vector<uint8_t>{0x13}));  // XOFF
  ASSERT_TRUE(OutputHeld(pty_.slave.get()));
  // The first write times out while held by XOFF; the retry after releasing the transmitter sends
  // 'R' exactly once.
  EXPECT_EQ(SERWRITECOM('R', line()), 1);
  EXPECT_EQ(ReadAvailable(pty_.master.get(), 1), std::vector<uint8_t>{'R'});
}

TEST_F(SerialWriteTest, AWriteThatFailsTwiceStillReturnsOne) {
  pty_.master.Reset();  // the far end is gone: every write fails
  // Both single-byte writers report 1 even when the write and its retry both fail.
  EXPECT_EQ(SERWRITECOM('x', line()), 1);
  EXPECT_EQ(SERWRITEC('x', line()), 1);
}

TEST_F(SerialWriteTest, WriteNeSendsEveryByteUnchangedToTheSerialPortOnly) {
  // Sysop watch and a linked line are set to show that SERWRITENE writes to this port only.
  line()->SysopWatch = 1;
  line()->LinkLine = 2;
  line()->LinkBlock.set(inst_.Block(2));
  const std::string text = "AT\n\r\xff x";
  EXPECT_EQ(SERWRITENE(text.c_str(), line()), 1);
  // LF, CR and 0xFF go out unchanged, and the line-end and page counters stay 0.
  EXPECT_EQ(ReadAvailable(pty_.master.get(), text.size()),
            std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(int16_t{line()->LineEnds}, 0);
  EXPECT_EQ(int16_t{line()->PageLines}, 0);
  // An empty string still reports 1.
  EXPECT_EQ(SERWRITENE("", line()), 1);
}

TEST_F(SerialWriteTest, SimulateXonIsRefusedOnTheConsoleLineOnly) {
  // Only the console line refuses; any other line reports 1, even on a bad descriptor.
  EXPECT_EQ(SERSIMULATEXON(inst_.Block(0)), 0);
  EXPECT_EQ(SERSIMULATEXON(line()), 1);
  line()->ComHandle = 0xFFFF;  // no such descriptor: the driver's answer is ignored
  EXPECT_EQ(SERSIMULATEXON(line()), 1);
}

}  // namespace
