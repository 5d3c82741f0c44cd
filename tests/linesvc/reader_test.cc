// Stopping and restarting a line's reader thread (SERTHREADCTL) with the
// host's reader on a real pty.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/line_reader.h"
#include "line_devices.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/reader_thread.h"
#include "platform/serial_device.h"
#include "support/test_installation.h"

namespace {

using testsupport::FakeSerialClock;
using testsupport::PtyPair;
using testsupport::WriteAll;

class ThreadCtlTest : public testsupport::InstallationTest {
 protected:
  LineBlock* line(int n = 1) { return inst_.Block(n); }
  void Serial(std::vector<uint8_t> bytes) { ASSERT_EQ(inst_.PutSerial(1, bytes), bytes.size()); }
};

TEST_F(ThreadCtlTest, ConsoleLineReturnsTheModeAndDoesNothing) {
  // A reader id is set on the console line so the test shows that SERTHREADCTL still does nothing
  // there.
  line(0)->ReaderTid = 77;
  ASSERT_EQ(inst_.PutLocal(0, std::vector<uint8_t>{'k'}), 1u);
  // Every mode, including the unused 2 and -1, comes back unchanged, and the pending local key
  // stays counted.
  for (int16_t mode : {0, 1, 2, -1}) EXPECT_EQ(SERTHREADCTL(mode, line(0)), mode);
  EXPECT_EQ(line(0)->KbCount, 1);
}

// Restart drops the local keys and the serial bytes before the first zero: of {'a','b',0,'c'} only
// {0,'c'} remain, so RxCount is 2 and the zero is read first.
TEST_F(ThreadCtlTest, RestartDiscardsPendingInputUpToAZero) {
  line()->SysopWatch = 1;
  ASSERT_EQ(inst_.PutLocal(1, std::vector<uint8_t>{'l', 'm'}), 2u);
  Serial({'a', 'b', 0, 'c'});
  EXPECT_EQ(SERTHREADCTL(1, line()), 1);
  EXPECT_EQ(line()->KbCount, 0);
  EXPECT_EQ(line()->RxCount, 2);
  EXPECT_EQ(SERREADC(line()), 0);
  EXPECT_EQ(SERREADC(line()), 'c');
}

TEST_F(ThreadCtlTest, StopParksTheReaderEvenInAWaitingReadAndRestartResumesIt) {
  FakeSerialClock clock;
  PtyPair pty = PtyPair::Open();
  line()->ComHandle = static_cast<uint16_t>(pty.slave.get());
  // The 1500 read time-out is what makes the reader sit in a long device wait, so stopping must
  // interrupt a read already under way.
  ASSERT_EQ(SERSETXON(1, 1500, line()), 1);  // the reader waits up to 15 s per read
  host::LineReader reader;
  ASSERT_EQ(reader.Start(&inst_, 1), platform::kNoError);
  EXPECT_EQ(line()->ReaderTid, reader.id());

  ASSERT_TRUE(WriteAll(pty.master.get(), "ab"));
  EXPECT_EQ(SERREADC(line()), 'a');
  EXPECT_EQ(SERREADC(line()), 'b');

  // Stopping parks the reader, records one sleep of 150 on the fake clock, sets the read time-out
  // to 1 and clears the two low flow bits.
  EXPECT_EQ(SERTHREADCTL(0, line()), 0);
  EXPECT_TRUE(platform::ReaderIsParked(reader.id()));
  EXPECT_EQ(clock.Sleeps(), std::vector<int32_t>{150});
  platform::DeviceControlBlock dcb{};
  ASSERT_EQ(platform::DeviceGetControlBlock(pty.slave.get(), &dcb), platform::kNoError);
  EXPECT_EQ(dcb.read_timeout, 1);
  EXPECT_EQ(dcb.flow & 0x03, 0);

  // The port is ours now: bytes are read directly, the ring stays empty.
  ASSERT_TRUE(WriteAll(pty.master.get(), "OK"));
  // With the reader parked, SERREADCOM reads the port directly, so nothing passes through the ring
  // and RxCount stays 0.
  ASSERT_EQ(SERSETXON(0, 500, line()), 1);
  EXPECT_EQ(SERREADCOM(line()), 'O');
  EXPECT_EQ(SERREADCOM(line()), 'K');
  EXPECT_EQ(line()->RxCount, 0);

  // The 's' is queued in the ring before restart; because the next SERREADC yields 'z', restart
  // must have discarded it.
  Serial({'s'});  // stale input is discarded on restart
  EXPECT_EQ(SERTHREADCTL(1, line()), 1);
  ASSERT_TRUE(WriteAll(pty.master.get(), "z"));
  EXPECT_EQ(SERREADC(line()), 'z');
  reader.Stop();
}

// Ids that no reader holds, including 0, are refused with an invalid-parameter code, and an
// unknown id never reports as parked.
TEST(ReaderThread, UnknownIdentifiers) {
  EXPECT_EQ(platform::ReaderSuspend(0, 10), platform::kErrInvalidParameter);
  EXPECT_EQ(platform::ReaderSuspend(60000, 10), platform::kErrInvalidParameter);
  EXPECT_EQ(platform::ReaderResume(0), platform::kErrInvalidParameter);
  EXPECT_EQ(platform::ReaderCancel(4000), platform::kErrInvalidParameter);
  EXPECT_FALSE(platform::ReaderIsParked(1));
}

TEST(ReaderThread, CancelEndsAWaitWithoutLimit) {
  // Atomics because the worker thread publishes its id and the wait's result while the test thread
  // polls and reads them.
  std::atomic<uint16_t> id{0};
  std::atomic<uint16_t> rc{0};
  std::thread t([&] {
    uint16_t mine;
    platform::ReaderRegister(&mine);
    id = mine;
    short revents;
    // A wait on no device with no time limit can only end through cancellation, which is what the
    // test checks.
    rc = platform::WaitForDevice(-1, 0, -1, &revents);
    platform::ReaderUnregister();
  });
  while (id == 0) usleep(1000);
  EXPECT_EQ(platform::ReaderSuspend(id, 5000), platform::kNoError);
  EXPECT_TRUE(platform::ReaderIsParked(id));
  EXPECT_EQ(platform::ReaderCancel(id), platform::kNoError);
  t.join();
  EXPECT_EQ(rc.load(), platform::kErrInterrupt);
}

}  // namespace
