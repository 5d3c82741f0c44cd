// The serial port exports against real descriptors: open, framing, flow
// control, carrier, DTR, flush and direct reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/sim_modem.h"
#include "line_devices.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/serial_device.h"
#include "support/child_process.h"
#include "support/test_installation.h"

namespace {

using testsupport::FakeSerialClock;
using testsupport::PtyPair;
using testsupport::ReadAvailable;
using testsupport::SocketPair;
using testsupport::WriteAll;

// A handle value the test process does not have open, used to drive each export's invalid-handle
// path.
constexpr uint16_t kNoSuchHandle = 0xFFF0;

// Waits up to 5 s for bytes written at the master to reach the slave, so a read with a very short
// time-out does not race them.
bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 5000) == 1;
}

TEST(DeviceKinds, EachDescriptorIsRecognised) {
  PtyPair p = PtyPair::Open();
  SocketPair s = SocketPair::Open();
  testsupport::Fd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  // A pty's two ends are told apart, a socket is its own kind, /dev/null is a non-serial device
  // and -1 is a bad handle.
  EXPECT_EQ(platform::ClassifyDevice(p.slave.get()), platform::DeviceKind::kPtySlave);
  EXPECT_EQ(platform::ClassifyDevice(p.master.get()), platform::DeviceKind::kPtyMaster);
  EXPECT_EQ(platform::ClassifyDevice(s.line.get()), platform::DeviceKind::kSocket);
  EXPECT_EQ(platform::ClassifyDevice(null_fd.get()), platform::DeviceKind::kNotSerial);
  EXPECT_EQ(platform::ClassifyDevice(-1), platform::DeviceKind::kBadHandle);
}

// Opening.
struct BadDevice {
  // Label printed when a case fails, since parameterised names do not show the path.
  const char* what;
  std::string path;
  // Code SERCOMOPEN must store in its out-parameter when it returns handle 0.
  int16_t rc;
};

class OpenRefusedTest : public ::testing::TestWithParam<BadDevice> {};

TEST_P(OpenRefusedTest, NoHandleAndTheCode) {
  int16_t rc = 0;
  // Failure is signalled by handle 0, with the reason written through the rc pointer.
  EXPECT_EQ(SERCOMOPEN(&rc, GetParam().path.c_str()), 0);
  EXPECT_EQ(rc, GetParam().rc) << GetParam().what;
}

// The temporary file is made with mkstemp and closed at once, so only its path is used; it runs
// when the suite is instantiated.
std::string RegularFile() {
  char path[] = "/tmp/serialtestXXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  return path;
}

// Existence is checked before type: a missing path gives file-not-found, a non-tty device or
// regular file gives invalid-category, and a directory fails generally.
INSTANTIATE_TEST_SUITE_P(
    Devices, OpenRefusedTest,
    ::testing::Values(BadDevice{"missing", "/dev/no-such-serial-port", platform::kErrFileNotFound},
                      BadDevice{"not a tty", "/dev/null", platform::kErrInvalidCategory},
                      BadDevice{"a file", RegularFile(), platform::kErrInvalidCategory},
                      BadDevice{"a directory", "/tmp", platform::kErrGeneralFailure}));

TEST(SerialOpen, ExclusiveAndNotInherited) {
  PtyPair p = PtyPair::Open();
  // The pty's own slave descriptor is closed first, so SERCOMOPEN's handle is the only one open on
  // the device.
  p.slave.Reset();
  int16_t rc = -1;
  const uint16_t h = SERCOMOPEN(&rc, p.slave_path.c_str());
  // Above 2, so the handle is not one of the standard descriptors.
  ASSERT_GT(h, 2);
  EXPECT_EQ(rc, -1);  // untouched on success
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(SERCOMOPEN(&rc, p.slave_path.c_str()), 0);
  // A second open in the same process is refused while the first handle is held, and a double
  // close reports an invalid handle.
  EXPECT_EQ(rc, platform::kErrSharingViolation);
  EXPECT_EQ(SERCOMCLOSE(h), 0);
  EXPECT_EQ(SERCOMCLOSE(h), platform::kErrInvalidHandle);
  const uint16_t again = SERCOMOPEN(&rc, p.slave_path.c_str());
  EXPECT_GT(again, 0);
  SERCOMCLOSE(again);
}

// Runs in a spawned child: its exit status is 0 if the device opened, otherwise the open's error
// code.
CHILD_ROLE(open_device) {
  int16_t rc = 0;
  const uint16_t h = SERCOMOPEN(&rc, args.at(0).c_str());
  if (h != 0) {
    SERCOMCLOSE(h);
    return 0;
  }
  return rc;
}

// The exclusive open holds across processes too, and ends once the parent closes its handle.
TEST(SerialOpen, AnotherProcessFindsTheDeviceBusy) {
  PtyPair p = PtyPair::Open();
  p.slave.Reset();
  int16_t rc = 0;
  const uint16_t h = SERCOMOPEN(&rc, p.slave_path.c_str());
  ASSERT_GT(h, 0);
  EXPECT_EQ(testsupport::WaitChild(testsupport::SpawnChild("open_device", {p.slave_path})),
            platform::kErrSharingViolation);
  SERCOMCLOSE(h);
  EXPECT_EQ(testsupport::WaitChild(testsupport::SpawnChild("open_device", {p.slave_path})), 0);
}

// A line on a pty opened through SERCOMOPEN; the test holds the master.
class PortTest : public testsupport::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    pty_ = PtyPair::Open();
    // Only the handle from SERCOMOPEN stays open on the slave, so carrier and hang-up checks see
    // that handle alone.
    pty_.slave.Reset();
    int16_t rc = 0;
    handle_ = SERCOMOPEN(&rc, pty_.slave_path.c_str());
    // An ASSERT in SetUp stops the test before any body runs, printing the open's error code.
    ASSERT_GT(handle_, 0) << rc;
    line()->ComHandle = handle_;
  }
  void TearDown() override {
    // Tests that close the handle themselves set handle_ to 0 so it is not closed twice.
    if (handle_) SERCOMCLOSE(handle_);
    InstallationTest::TearDown();
  }
  LineBlock* line() { return inst_.Block(1); }
  // Reads the line's termios; on failure the EXPECT records it and a zeroed struct is returned.
  termios Settings() {
    termios t{};
    EXPECT_EQ(tcgetattr(handle_, &t), 0);
    return t;
  }

  PtyPair pty_;
  uint16_t handle_ = 0;
};

// Requested speed, parity letter and bit counts, with the termios speed constant and parity code
// they should produce.
struct Framing {
  uint16_t speed;
  char parity;
  int16_t data, stop;
  speed_t code;
  uint8_t parity_code;
};

// From the table, parity letters N, O, E, M and S map to codes 0 to 4.
class FramingTest : public PortTest, public ::testing::WithParamInterface<Framing> {};

TEST_P(FramingTest, TermiosCarriesWhatWasSet) {
  const Framing f = GetParam();
  EXPECT_EQ(SERINITCOMM2(line(), f.speed, f.parity, f.data, f.stop), 0);
  const termios t = Settings();
  EXPECT_EQ(cfgetospeed(&t), f.code);
  EXPECT_EQ(cfgetispeed(&t), f.code);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, f.stop == 2);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw
  // A pty is always 8 bits without parity; the requested framing is kept
  // by the device layer, and on a tty termios carries it (shown on a copy).
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  platform::LineControl lc{};
  // Data bits and parity are checked through the device layer, because the pty's termios always
  // shows CS8.
  ASSERT_EQ(platform::DeviceGetLineControl(handle_, &lc), platform::kNoError);
  EXPECT_EQ(lc.data_bits, f.data);
  EXPECT_EQ(lc.stop_bits, f.stop == 2 ? platform::kStopBitsTwo : platform::kStopBitsOne);
  EXPECT_EQ(lc.parity, f.parity_code);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FramingTest,
    ::testing::Values(Framing{2400, 'N', 8, 1, B2400, 0}, Framing{1200, 'E', 7, 1, B1200, 2},
                      Framing{9600, 'O', 7, 2, B9600, 1}, Framing{19200, 'M', 6, 1, B19200, 3},
                      Framing{38400, 'S', 5, 2, B38400, 4}));

struct BadFraming {
  uint16_t speed;
  char parity;
  int16_t data, stop;
};

class BadFramingTest : public PortTest, public ::testing::WithParamInterface<BadFraming> {};

TEST_P(BadFramingTest, RefusedWithACodeAndTheFramingIsLeftAlone) {
  // A valid framing of 7 data bits and even parity is set first, so any change a refused call made
  // would show.
  ASSERT_EQ(SERINITCOMM2(line(), 2400, 'E', 7, 1), 0);
  const BadFraming f = GetParam();
  EXPECT_EQ(SERINITCOMM2(line(), f.speed, f.parity, f.data, f.stop), platform::kErrInvalidParameter);
  platform::LineControl lc{};
  ASSERT_EQ(platform::DeviceGetLineControl(handle_, &lc), platform::kNoError);
  EXPECT_EQ(lc.data_bits, 7);
  EXPECT_EQ(lc.parity, platform::kParityEven);
}

// Refused: an unknown or lower-case parity letter, stop bits 0 or 3, data bits 4 or 9, and speed
// 12345.
INSTANTIATE_TEST_SUITE_P(Settings, BadFramingTest,
                         ::testing::Values(BadFraming{2400, 'X', 8, 1}, BadFraming{2400, 'n', 8, 1},
                                           BadFraming{2400, 'N', 8, 3}, BadFraming{2400, 'N', 8, 0},
                                           BadFraming{2400, 'N', 9, 1}, BadFraming{2400, 'N', 4, 1},
                                           BadFraming{12345, 'N', 8, 1}));

TEST_F(PortTest, InitOnAHandleThatIsNotOpen) {
  line()->ComHandle = kNoSuchHandle;
  EXPECT_EQ(SERINITCOMM2(line(), 2400, 'N', 8, 1), platform::kErrInvalidHandle);
}

// SERSETSPEED reports 1 for an unsupported speed and for a handle that is not open, so its result
// says nothing about success; only termios shows the speed was applied.
TEST_F(PortTest, SetSpeedAlwaysSaysOne) {
  EXPECT_EQ(SERSETSPEED(4800, line()), 1);
  const termios t = Settings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
  EXPECT_EQ(SERSETSPEED(12345, line()), 1);
  line()->ComHandle = kNoSuchHandle;
  EXPECT_EQ(SERSETSPEED(4800, line()), 1);
}

// enable is SERSETXON's first argument; rts and cts are copied into the line before the call; the
// rest are the expected control block and termios bits.
struct FlowCase {
  int16_t enable, rts, cts;
  uint8_t handshake, flow, xon, xoff;
  tcflag_t iflags;
  bool crtscts;
};

class FlowTest : public PortTest, public ::testing::WithParamInterface<FlowCase> {};

// Write time-out 12000 and timeouts 0x04 are fixed, while the read time-out is the 400 passed in.
TEST_P(FlowTest, ControlBlockAndTermios) {
  const FlowCase c = GetParam();
  line()->RtsFlow = c.rts;
  line()->CtsFlow = c.cts;
  EXPECT_EQ(SERSETXON(c.enable, 400, line()), 1);
  platform::DeviceControlBlock dcb{};
  ASSERT_EQ(platform::DeviceGetControlBlock(handle_, &dcb), platform::kNoError);
  EXPECT_EQ(dcb.write_timeout, 12000);
  EXPECT_EQ(dcb.read_timeout, 400);
  EXPECT_EQ(dcb.handshake, c.handshake);
  EXPECT_EQ(dcb.flow, c.flow);
  EXPECT_EQ(dcb.timeouts, 0x04);
  EXPECT_EQ(dcb.error_char, 0);
  EXPECT_EQ(dcb.break_char, 0);
  EXPECT_EQ(dcb.xon_char, c.xon);
  EXPECT_EQ(dcb.xoff_char, c.xoff);
  const termios t = Settings();
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflags);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
  if (c.enable) {
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
  }
}

// From the rows: XON/XOFF adds flow 0x03 and IXON|IXOFF; RtsFlow adds flow 0x80 and CRTSCTS;
// CtsFlow adds handshake 0x08 and CRTSCTS. With all three on, flow is 0x83 and handshake 0x09.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FlowTest,
    ::testing::Values(FlowCase{0, 0, 0, 0x01, 0x00, 0, 0, 0, false},
                      FlowCase{1, 0, 0, 0x01, 0x03, 0x11, 0x13, IXON | IXOFF, false},
                      FlowCase{0, 1, 0, 0x01, 0x80, 0, 0, 0, true},
                      FlowCase{1, 0, 1, 0x09, 0x03, 0x11, 0x13, IXON | IXOFF, true},
                      FlowCase{1, 1, 1, 0x09, 0x83, 0x11, 0x13, IXON | IXOFF, true}));

TEST_F(PortTest, SetXonOnTheConsoleLineAndOnABadHandle) {
  inst_.Block(0)->ComHandle = kNoSuchHandle;
  EXPECT_EQ(SERSETXON(1, 100, inst_.Block(0)), 1);
  line()->ComHandle = kNoSuchHandle;
  EXPECT_EQ(SERSETXON(1, 100, line()), 0);
}

TEST_F(PortTest, CarrierIsTheFarEndOfThePty) {
  // The console line always has carrier (1); a serial line shows 0x80 while the pty master is open
  // and 0 once it is closed.
  EXPECT_EQ(SERCONNECTED(inst_.Block(0)), 1);
  EXPECT_EQ(SERCONNECTED(line()), 0x80);
  pty_.master.Reset();
  EXPECT_EQ(SERCONNECTED(line()), 0);
  EXPECT_EQ(SERCONNECTED(inst_.Block(0)), 1);
}

TEST_F(PortTest, ClearQueueDiscardsWhatTheDriverHolds) {
  // A read time-out of 1 makes SERREADCOM return -1 quickly when nothing is queued.
  ASSERT_EQ(SERSETXON(0, 1, line()), 1);
  ASSERT_TRUE(WriteAll(pty_.master.get(), "junk"));
  ASSERT_TRUE(WaitReadable(handle_));
  // The queued "junk" is discarded, so the next read times out, yet later bytes still arrive.
  EXPECT_EQ(SERCLEARQUEUE(line()), 1);
  EXPECT_EQ(SERREADCOM(line()), -1);
  ASSERT_TRUE(WriteAll(pty_.master.get(), "k"));
  ASSERT_TRUE(WaitReadable(handle_));
  EXPECT_EQ(SERREADCOM(line()), 'k');
}

// LastRxTime comes from the clock on every SERREADCOM, including one that times out with -1.
TEST_F(PortTest, ReadComStampsEveryAttempt) {
  FakeSerialClock clock(5000);
  ASSERT_EQ(SERSETXON(0, 1, line()), 1);
  EXPECT_EQ(SERREADCOM(line()), -1);
  EXPECT_EQ(int32_t{line()->LastRxTime}, 5000);
  clock.Set(6000);
  ASSERT_TRUE(WriteAll(pty_.master.get(), std::vector<uint8_t>{0xFF, 0x00}));
  ASSERT_TRUE(WaitReadable(handle_));
  // 0xFF is returned as 255, not as a negative, and byte 0 as 0, so neither is confused with the
  // -1 time-out.
  EXPECT_EQ(SERREADCOM(line()), 0xFF);
  EXPECT_EQ(SERREADCOM(line()), 0);
  EXPECT_EQ(int32_t{line()->LastRxTime}, 6000);
}

// A time-out counts as no error (0 bytes, time stamped); a bad handle also returns 0 but leaves
// the stamp at 7100.
TEST_F(PortTest, ReadBlockCountsAndStampsOnlyWithoutError) {
  FakeSerialClock clock(7000);
  ASSERT_EQ(SERSETXON(0, 1, line()), 1);
  char buffer[16] = {};
  EXPECT_EQ(SERREADBLOCK(buffer, sizeof buffer, line()), 0);  // time-out: no error
  EXPECT_EQ(int32_t{line()->LastRxTime}, 7000);
  clock.Set(7100);
  ASSERT_TRUE(WriteAll(pty_.master.get(), "hello"));
  ASSERT_TRUE(WaitReadable(handle_));
  // Only as many bytes as asked for are taken: 3 of the 5 written.
  EXPECT_EQ(SERREADBLOCK(buffer, 3, line()), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  EXPECT_EQ(int32_t{line()->LastRxTime}, 7100);
  clock.Set(7200);
  line()->ComHandle = kNoSuchHandle;
  EXPECT_EQ(SERREADBLOCK(buffer, sizeof buffer, line()), 0);
  EXPECT_EQ(int32_t{line()->LastRxTime}, 7100);
}

TEST_F(PortTest, WriteBlockReturnsTheWritesCode) {
  // 0 means the device write succeeded; otherwise the device error code is passed through.
  EXPECT_EQ(SERWRITEBLOCK("ATZ\r", 4, line()), 0);
  EXPECT_EQ(ReadAvailable(pty_.master.get(), 4), (std::vector<uint8_t>{'A', 'T', 'Z', '\r'}));
  line()->ComHandle = kNoSuchHandle;
  EXPECT_EQ(SERWRITEBLOCK("x", 1, line()), platform::kErrInvalidHandle);
}

// Hang-up: a pty whose far end is the simulated modem; real pause of 2 s so
// the modem sees the line's side closed.
TEST_F(PortTest, DtrPulseHangsUpThePtyAndTheLineWorksAfterwards) {
  // The fixture's pty is replaced by the simulated modem's; handle_ is zeroed first so a failed
  // open does not close it twice.
  SERCOMCLOSE(handle_);
  handle_ = 0;
  host::SimModem modem;
  ASSERT_EQ(modem.Start(), platform::kNoError);
  int16_t rc = 0;
  handle_ = SERCOMOPEN(&rc, modem.slave_path().c_str());
  ASSERT_GT(handle_, 0);
  line()->ComHandle = handle_;
  ASSERT_EQ(SERWRITENE("AT\r", line()), 1);
  ASSERT_TRUE(modem.WaitForCommands(1));
  // After the DTR pulse the modem sees a hang-up, but the line keeps the same handle, regains
  // carrier and takes further commands.
  EXPECT_EQ(SERSETDTR(line()), 0);
  EXPECT_TRUE(modem.WaitForHangUps(1));
  EXPECT_EQ(line()->ComHandle, handle_);
  EXPECT_EQ(SERCONNECTED(line()), 0x80);
  ASSERT_EQ(SERWRITENE("ATZ\r", line()), 1);
  ASSERT_TRUE(modem.WaitForCommands(2));
  EXPECT_EQ(modem.Commands().back(), "ATZ");
}

TEST_F(PortTest, DtrPulseWithTheFarEndGoneReportsTheFailedRaise) {
  // The fake clock makes the hang-up pause instant here.
  FakeSerialClock clock;
  pty_.master.Reset();
  // With the master gone, raising DTR again fails and that error is returned; afterwards the line
  // shows no carrier and reads time out.
  EXPECT_NE(SERSETDTR(line()), 0);  // the slave cannot be opened again
  EXPECT_EQ(SERCONNECTED(line()), 0);
  EXPECT_EQ(SERREADCOM(line()), -1);
}

TEST_F(PortTest, ALineOnTheMasterEndSeesTheSlaveAsItsCarrier) {
  FakeSerialClock clock;
  PtyPair other = PtyPair::Open();
  termios raw{};
  ASSERT_EQ(tcgetattr(other.slave.get(), &raw), 0);
  // Raw mode on the slave so the byte written at the master arrives unchanged.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(other.slave.get(), TCSANOW, &raw), 0);
  line()->ComHandle = static_cast<uint16_t>(other.master.get());
  EXPECT_EQ(SERCONNECTED(line()), 0x80);
  // When the line sits on the master end, the slave being open counts as carrier.
  EXPECT_EQ(SERSETDTR(line()), 0);  // no session on the slave: nobody to signal
  EXPECT_EQ(SERWRITECOM('m', line()), 1);
  EXPECT_EQ(ReadAvailable(other.slave.get(), 1), std::vector<uint8_t>{'m'});
  other.slave.Reset();
  EXPECT_EQ(SERCONNECTED(line()), 0);
}

TEST(PtyHangUp, RaisingDtrNeverOpensAnotherPtyThatTookTheSameNumber) {
  PtyPair first = PtyPair::Open();
  // Released from its wrapper so the test can close it through DeviceClose.
  const int line = first.slave.Release();
  ASSERT_EQ(platform::DeviceSetModemControl(line, 0, 0xFE), platform::kNoError);
  // Once its modem control is dropped, the slave is classified as hung up.
  EXPECT_EQ(platform::ClassifyDevice(line), platform::DeviceKind::kPtyHungUp);
  first.master.Reset();  // the pty is gone; its number is free again
  PtyPair second = PtyPair::Open();  // usually gets the same number back
  // Raising DTR must fail rather than reach the new pty, and the descriptor stays hung up.
  EXPECT_NE(platform::DeviceSetModemControl(line, platform::kSignalDtr, 0xFF), platform::kNoError);
  EXPECT_EQ(platform::ClassifyDevice(line), platform::DeviceKind::kPtyHungUp);
  EXPECT_EQ(platform::DeviceClose(line), platform::kNoError);
}

using SocketLineTest = testsupport::InstallationTest;

TEST_F(SocketLineTest, FarEndClosedIsCarrierLossAndDtrIsAHangUp) {
  LineBlock* b = inst_.Block(1);
  FakeSerialClock clock;

  SocketPair s = SocketPair::Open();
  b->ComHandle = static_cast<uint16_t>(s.line.get());
  // Framing on a socket returns 0 with nothing to set.
  EXPECT_EQ(SERINITCOMM2(b, 2400, 'N', 8, 1), 0);  // nothing to set on a socket
  EXPECT_EQ(SERCONNECTED(b), 0x80);
  // On a socket, DTR is a hang-up: one 2000 pause, then the far end reads end of file and carrier
  // is gone.
  EXPECT_EQ(SERSETDTR(b), 0);
  EXPECT_EQ(clock.Sleeps(), std::vector<int32_t>{2000});
  EXPECT_TRUE(ReadAvailable(s.far.get(), 1).empty());  // end of file
  char c;
  EXPECT_EQ(read(s.far.get(), &c, 1), 0);
  EXPECT_EQ(SERCONNECTED(b), 0);

  SocketPair t = SocketPair::Open();
  // A second socket shows carrier loss when the far end closes, and reads then return -1.
  b->ComHandle = static_cast<uint16_t>(t.line.get());
  EXPECT_EQ(SERCONNECTED(b), 0x80);
  t.far.Reset();
  EXPECT_EQ(SERCONNECTED(b), 0);
  EXPECT_EQ(SERREADCOM(b), -1);
}

}  // namespace
