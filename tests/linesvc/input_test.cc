#include <gtest/gtest.h>

#include <vector>

#include "linesvc.h"
#include "platform/errors.h"
#include "platform/sem.h"
#include "support/child_process.h"
#include "support/test_installation.h"

namespace {

using testsupport::InstallationTest;

class InputTest : public InstallationTest {
 protected:
  LineBlock* line(int n) { return inst_.Block(n); }
  void Serial(int n, std::vector<uint8_t> bytes) { ASSERT_EQ(inst_.PutSerial(n, bytes), bytes.size()); }
  void Local(int n, std::vector<uint8_t> bytes) { ASSERT_EQ(inst_.PutLocal(n, bytes), bytes.size()); }
};

TEST_F(InputTest, NothingWaiting) {
  EXPECT_EQ(SERINPUTREADY(line(1)), 0);
  EXPECT_EQ(SERPEEKBUF(line(1)), 0);
}

TEST_F(InputTest, LocalRingIsReadBeforeSerial) {
  line(1)->SysopWatch = 1;
  Serial(1, {'s'});
  Local(1, {'k'});
  EXPECT_EQ(SERINPUTREADY(line(1)), 1);
  EXPECT_EQ(SERPEEKBUF(line(1)), 'k');
  EXPECT_EQ(SERREADC(line(1)), 'k');
  EXPECT_EQ(SERREADC(line(1)), 's');
  EXPECT_EQ(SERINPUTREADY(line(1)), 0);
}

// Which lines take the local ring: look-ahead versus read.
struct LocalRule {
  const char* name;
  int line;
  int16_t watch, link, local_ok;
  int16_t look_ahead;  // what SERINPUTREADY / SERPEEKBUF report
};

class LocalRuleTest : public InputTest, public ::testing::WithParamInterface<LocalRule> {};

TEST_P(LocalRuleTest, LookAheadAndReadFollowTheirRules) {
  const LocalRule r = GetParam();
  LineBlock* b = line(r.line);
  b->SysopWatch = r.watch;
  b->LinkLine = r.link;
  b->LocalInputOk = r.local_ok;
  Local(r.line, {'x'});
  EXPECT_EQ(SERINPUTREADY(b), r.look_ahead);
  EXPECT_EQ(SERPEEKBUF(b), r.look_ahead ? 'x' : 0);
  EXPECT_EQ(SERREADC(b), 'x');  // every case reads the local byte without blocking
}

INSTANTIATE_TEST_SUITE_P(Rules, LocalRuleTest,
                         ::testing::Values(LocalRule{"ConsoleLine", 0, 0, -1, 0, 1},
                                           LocalRule{"WatchedLine", 1, 1, -1, 0, 1},
                                           LocalRule{"LinkedLine", 1, 0, 2, 0, 0},
                                           LocalRule{"LocalInputOk", 1, 0, -1, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputTest, LocalBytesAreSignExtendedSerialEntriesAreNot) {
  line(0)->SysopWatch = 0;
  Local(0, {0x80, 0xFF});
  Serial(1, {0x80, 0xFF});
  EXPECT_EQ(SERPEEKBUF(line(0)), -128);
  EXPECT_EQ(SERREADC(line(0)), -128);
  EXPECT_EQ(SERREADC(line(0)), -1);
  EXPECT_EQ(SERPEEKBUF(line(1)), 0x80);
  EXPECT_EQ(SERREADC(line(1)), 0x80);
  EXPECT_EQ(SERREADC(line(1)), 0xFF);
}

TEST_F(InputTest, LocalRingWrapsAfter64Bytes) {
  LineBlock* b = line(0);
  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<uint8_t>(1 + i + round));
    Local(0, bytes);
    EXPECT_EQ(inst_.PutLocal(0, std::vector<uint8_t>{9}), 0u);  // full
    for (int i = 0; i < 63; ++i) ASSERT_EQ(SERREADC(b), 1 + i + round);
    EXPECT_EQ(SERPEEKBUF(b), 64 + round);
    EXPECT_EQ(SERREADC(b), 64 + round);
    // The read position rests at the ring's end; the next byte is read from
    // the start, for look-ahead and read alike.
    EXPECT_EQ(b->KbTail.get(), KbRingEnd(b));
    Local(0, {'z'});
    EXPECT_EQ(SERPEEKBUF(b), 'z');
    EXPECT_EQ(SERREADC(b), 'z');
    EXPECT_EQ(b->KbTail.get(), KbRingStart(b) + 1);
    while (b->KbTail.get() != KbRingEnd(b)) {  // bring both positions back to the end
      Local(0, {'f'});
      SERREADC(b);
    }
  }
}

TEST_F(InputTest, SerialReadPositionWrapsRightAfterThe128thEntry) {
  LineBlock* b = line(1);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 128; ++i) bytes.push_back(static_cast<uint8_t>(i + 1));
  Serial(1, bytes);
  for (int i = 0; i < 127; ++i) ASSERT_EQ(SERREADC(b), i + 1);
  EXPECT_EQ(SERREADC(b), 128);
  EXPECT_EQ(b->RxTail.get(), RxRingStart(b));
  EXPECT_EQ(b->RxCount, 0);
  Serial(1, {'a'});
  EXPECT_EQ(SERREADC(b), 'a');
}

// Positions at a ring's end mean its start, also a serial read position that
// was left there.
TEST_F(InputTest, SerialReadPositionAtTheRingsEndIsReadAsTheStart) {
  LineBlock* b = line(1);
  b->RxTail.set(RxRingEnd(b));
  b->RxHead.set(RxRingEnd(b));
  Serial(1, {'q', 'r'});
  EXPECT_EQ(SERPEEKBUF(b), 'q');
  EXPECT_EQ(SERREADC(b), 'q');
  EXPECT_EQ(b->RxTail.get(), RxRingStart(b) + 1);
  EXPECT_EQ(SERREADC(b), 'r');
  EXPECT_EQ(b->RxCount, 0);
}

TEST_F(InputTest, AttentionWithEmptyRingsReturnsZeroAndSetsItAgain) {
  inst_.Wake(1);
  EXPECT_EQ(SERREADC(line(1)), 0);
  EXPECT_TRUE(platform::SemIsSet(&line(1)->AttnSem));
}

TEST_F(InputTest, AnInputEventWithAnEmptyRingDoesNotTakeAValue) {
  // A local event arrives, but its byte was already taken by a look-ahead
  // reader of another rule; the reader must go on waiting, not take from an
  // empty ring. Here: clear the local event by hand, then wake by attention.
  LineBlock* b = line(1);
  platform::SemClear(inst_.LocalEvent(1));
  std::thread waker([&] { inst_.Wake(1); });
  EXPECT_EQ(SERREADC(b), 0);
  waker.join();
  EXPECT_EQ(b->KbCount, 0);
  EXPECT_EQ(b->KbTail.get(), KbRingStart(b));
  EXPECT_TRUE(platform::SemIsSet(inst_.LocalEvent(1)));
}

// Cross-process: the reader is another process attached by number.
CHILD_ROLE(read_one_char) {
  install::Installation inst;
  if (inst.Attach(testsupport::kTestInstallation) != platform::kNoError) return 200;
  const int line_no = std::stoi(args.at(0));
  int16_t c = SERREADC(inst.Block(line_no));
  if (c == 0 && !platform::SemIsSet(&inst.Block(line_no)->AttnSem)) return 201;
  return c;
}

TEST_F(InputTest, ReaderInAnotherProcessIsWokenBySerialInput) {
  pid_t child = testsupport::SpawnChild("read_one_char", {"2"});
  ASSERT_TRUE(testsupport::WaitUntilSleeping(child));
  Serial(2, {'Q'});
  EXPECT_EQ(testsupport::WaitChild(child), 'Q');
}

TEST_F(InputTest, ReaderInAnotherProcessIsWokenByLocalInput) {
  line(3)->SysopWatch = 1;
  pid_t child = testsupport::SpawnChild("read_one_char", {"3"});
  ASSERT_TRUE(testsupport::WaitUntilSleeping(child));
  Local(3, {'L'});
  EXPECT_EQ(testsupport::WaitChild(child), 'L');
}

TEST_F(InputTest, ReaderInAnotherProcessIsWokenByAttention) {
  pid_t child = testsupport::SpawnChild("read_one_char", {"2"});
  ASSERT_TRUE(testsupport::WaitUntilSleeping(child));
  inst_.Wake(2);
  EXPECT_EQ(testsupport::WaitChild(child), 0);
}

}  // namespace
