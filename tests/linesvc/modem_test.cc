// The modem dialogue against the simulated Hayes modem on a real pty.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/sim_modem.h"
#include "line_devices.h"
#include "line_words.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/serial_device.h"
#include "support/test_installation.h"

namespace {

using testsupport::FakeSerialClock;

const std::string kOverflowText = "** Overflow condition. Notify Quillmere. **\n";

int Occurrences(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

class ModemTest : public testsupport::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    ASSERT_EQ(modem_.Start(), platform::kNoError);
    int16_t rc = 0;
    handle_ = SERCOMOPEN(&rc, modem_.slave_path().c_str());
    ASSERT_GT(handle_, 0) << rc;
    line()->ComHandle = handle_;
    line()->LineEnabled = 1;
    line()->CallState = 0;
  }
  void TearDown() override {
    modem_.Stop();
    SERCOMCLOSE(handle_);
    InstallationTest::TearDown();
  }
  LineBlock* line() { return inst_.Block(1); }
  uint16_t ReadTimeout() {
    platform::DeviceControlBlock dcb{};
    platform::DeviceGetControlBlock(handle_, &dcb);
    return dcb.read_timeout;
  }
  // Short reads, so that an empty read comes back at once.
  void QuickReads() { ASSERT_EQ(SERSETXON(0, 1, line()), 1); }

  host::SimModem modem_;
  uint16_t handle_ = 0;
};

TEST_F(ModemTest, CommandIsSentEchoedAndAnswered) {
  FakeSerialClock clock;
  EXPECT_EQ(SERWRITECOMCMD("ATZ", 10, line()), host::SimModem::kOk);
  EXPECT_EQ(modem_.Commands(), std::vector<std::string>{"ATZ"});
  EXPECT_EQ(line()->Checkpoint, 111);
  EXPECT_EQ(ReadTimeout(), 1500);  // 15 s after the dialogue
  EXPECT_EQ(clock.Sleeps(), std::vector<int32_t>{2000});
}

TEST_F(ModemTest, NumbersAreReturnedWithoutInterpretation) {
  FakeSerialClock clock;
  modem_.SetResult("ATS0=1", 123);
  EXPECT_EQ(SERWRITECOMCMD("ATS0=1", 10, line()), 123);
  EXPECT_EQ(SERWRITECOMCMD("HELLO", 10, line()), host::SimModem::kError);
  modem_.SetConnectCode(host::SimModem::kConnect2400);
  EXPECT_EQ(SERWRITECOMCMD("ATA", 10, line()), 10);
  EXPECT_TRUE(modem_.Online());
}

TEST_F(ModemTest, JunkBeforeTheDigitsIsSkipped) {
  FakeSerialClock clock;
  modem_.SetJunk("\xff\xff\n");
  EXPECT_EQ(SERWRITECOMCMD("AT", 10, line()), 0);
  modem_.SetJunk("\r\nxy ");  // a CR in the junk ends the response early
  EXPECT_EQ(SERWRITECOMCMD("AT", 10, line()), -3);
}

TEST_F(ModemTest, LateAnswerIsStillRead) {
  FakeSerialClock clock;
  modem_.SetAnswerDelayMs(600);
  EXPECT_EQ(SERWRITECOMCMD("ATH0", 30, line()), 0);
}

TEST_F(ModemTest, MissingEchoGivesMinus99WithoutWaitingForAResponse) {
  FakeSerialClock clock;
  modem_.SetSilent(true);
  EXPECT_EQ(SERWRITECOMCMD("AT", 10, line()), -99);  // one read of 4 s finds nothing
  EXPECT_EQ(line()->Checkpoint, 131);
  EXPECT_EQ(ReadTimeout(), 400);  // left as the command set it
  EXPECT_TRUE(modem_.WaitForCommands(1));
}

// Responses read by SERGETMODEMRESP alone.
struct Response {
  const char* name;
  std::string bytes;
  int16_t result;
  uint8_t checkpoint;
};

class ResponseTest : public ModemTest, public ::testing::WithParamInterface<Response> {};

TEST_P(ResponseTest, ParsedAsDescribed) {
  FakeSerialClock clock;
  QuickReads();
  modem_.Send(GetParam().bytes);
  EXPECT_EQ(SERGETMODEMRESP(0, line()), GetParam().result);
  EXPECT_EQ(line()->Checkpoint, GetParam().checkpoint);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ResponseTest,
    ::testing::Values(Response{"FFFFLF0", std::string("\xff\xff\n0\r"), 0, 120},
                      Response{"OK", "OK\r", -3, 119},
                      Response{"Empty", "\r", -3, 119},
                      Response{"FFOnly", "\xff\xff\r", -3, 119},
                      Response{"Plain", "5\r", 5, 120},
                      Response{"Words", "CONN 2400\r", 2400, 120},
                      Response{"DigitsThenText", "12ab\r", 12, 120},
                      Response{"Huge", "9999999\r", 32767, 120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemTest, ElevenCharactersWithoutCrOverflowOnce) {
  FakeSerialClock clock;
  QuickReads();
  modem_.Send("ABCDEFGHIJK" "7\r");
  testing::internal::CaptureStdout();
  const int16_t result = SERGETMODEMRESP(0, line());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 7);
  EXPECT_EQ(Occurrences(out, kOverflowText), 1);
  EXPECT_EQ(out, kOverflowText);
}

TEST_F(ModemTest, TenCharactersDoNotOverflowAndTwentyTwoOverflowTwice) {
  FakeSerialClock clock;
  QuickReads();
  modem_.Send("ABCDEFGHI" "3\r");  // ten characters, then CR
  testing::internal::CaptureStdout();
  EXPECT_EQ(SERGETMODEMRESP(0, line()), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  modem_.Send(std::string(22, 'x') + "42\r");
  testing::internal::CaptureStdout();
  EXPECT_EQ(SERGETMODEMRESP(0, line()), 42);
  EXPECT_EQ(Occurrences(testing::internal::GetCapturedStdout(), kOverflowText), 2);
}

TEST_F(ModemTest, TimeOutCountsWholeSeconds) {
  FakeSerialClock clock(1000, 1);  // every look at the clock is a second later
  QuickReads();
  EXPECT_EQ(SERGETMODEMRESP(5, line()), -1);
  EXPECT_EQ(line()->Checkpoint, 114);
}

// With no time limit the wait ends only through the line block or a CR.
struct Ending {
  const char* name;
  // Sets a field of the line block to `value` as one atomic word, or
  // nullptr: the modem answers.
  void (*store)(LineBlock*, int16_t);
  int16_t value;
  int16_t result;
  uint8_t checkpoint;
};

class EndingTest : public ModemTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, NoTimeLimitWaitsForTheLineBlock) {
  FakeSerialClock clock(1000, 100000);  // time flies: it must not matter
  QuickReads();
  const Ending e = GetParam();
  std::atomic<int16_t> result{99};
  std::thread waiter([&] { result = SERGETMODEMRESP(0, line()); });
  // Let it go round empty at least once first: the start, the read and the
  // look after the empty read each take a step of the clock.
  for (int i = 0; i < 5000 && clock.Upcoming() < 1000 + 3 * 100000; ++i) usleep(1000);
  usleep(30000);
  EXPECT_EQ(result.load(), 99);
  if (e.store) {
    e.store(line(), e.value);  // the waiter looks meanwhile
  } else {
    modem_.Send("2\r");
  }
  waiter.join();
  EXPECT_EQ(result.load(), e.result);
  EXPECT_EQ(line()->Checkpoint, e.checkpoint);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndingTest,
    ::testing::Values(Ending{"Answer", nullptr, 0, 2, 120},
                      Ending{"LineDisabled", lineword::LineEnabled::Store, 0, -2, 113},
                      Ending{"CallerState", lineword::CallState::Store, 2, -4, 113},
                      Ending{"AbortA", lineword::ModemAbortA::Store, 1, -5, 115},
                      Ending{"AbortB", lineword::ModemAbortB::Store, 1, -5, 115}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemTest, DisabledLineIsSeenBeforeAnyRead) {
  line()->LineEnabled = 0;
  line()->CallState = 2;
  EXPECT_EQ(SERGETMODEMRESP(0, line()), -2);
  line()->LineEnabled = 1;
  EXPECT_EQ(SERGETMODEMRESP(0, line()), -4);
  EXPECT_EQ(line()->Checkpoint, 113);
}

TEST_F(ModemTest, LastRxTimeFollowsTheReads) {
  FakeSerialClock clock(424242);
  EXPECT_EQ(SERWRITECOMCMD("AT", 10, line()), 0);
  EXPECT_EQ(int32_t{line()->LastRxTime}, 424242);
}

}  // namespace
