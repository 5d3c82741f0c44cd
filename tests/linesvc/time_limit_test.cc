/*
 * Tests USETM, the time check on a line: it warns once when fewer than 300 s remain before End
 * (CallEnd plus TimeCredit), and past End it ends the call with a message that names the limit. It
 * returns 1 while the call goes on and 0 once it has ended it, setting CallState to 0. Left()
 * places End relative to a fixed fake clock, so a test needs only the seconds left and, if it
 * likes, how much of them is credit. Callers at security level 99 or more are never stopped, a
 * line with no caller gets no message, and a queued page is shown before the time message.
 */
#include <gtest/gtest.h>

#include <string>

#include "linesvc.h"
#include "platform/sem.h"
#include "supervise_fixture.h"

namespace {

using supervisetest::SuperviseTest;
using testsupport::FakeClock;
using namespace supervisetest;

constexpr int32_t kNow = 800000000;
// In the wording cases this CallFlags bit selects the "limit for this call" message that says time
// remains on the account.
constexpr uint16_t kAccountHasTime = 0x04;

// The minutes are the seconds left divided by 60 and rounded down: 299 and 240 give 4, 239 gives
// 3, and 59 or 0 give 0.
std::string Warning(int minutes) {
  return kYellow + "\r\n\r\nWarning: your time aloted for this call\r\n" + kYellow + "will expire in " +
         kBrightWhite + std::to_string(minutes) + kYellow + " minutes. Please finish up.\r\n";
}

class TimeLimitTest : public SuperviseTest {
 protected:
  void SetUp() override {
    SuperviseTest::SetUp();
    LogOn(1, "Ann");
    b()->CallEnd = kNow + 3600;
    b()->TimeCredit = 0;
    b()->TimeWarned = 0;
    // MoreEnabled and AttnSem start on, so ending the call can be seen to turn both off.
    b()->MoreEnabled = 1;
    platform::SemSet(&b()->AttnSem);
  }
  LineBlock* b() { return line(1); }
  // Seconds left until End, as CallEnd + TimeCredit.
  void Left(int32_t seconds, int32_t credit = 0) {
    // End is kept at kNow+seconds whatever the credit: Left(120, 7200) sets CallEnd to kNow-7080
    // with 7200 of credit.
    b()->CallEnd = kNow + seconds - credit;
    b()->TimeCredit = credit;
  }

  FakeClock clock_{kNow};
};

struct Window {
  const char* what;
  int32_t left, credit;
  std::string bytes;
};
void PrintTo(const Window& c, std::ostream* os) { *os << c.what; }


class WindowTest : public TimeLimitTest, public ::testing::WithParamInterface<Window> {};

TEST_P(WindowTest, WarningOnlyInsideTheLastFiveMinutes) {
  const Window w = GetParam();
  Left(w.left, w.credit);
  EXPECT_EQ(USETM(b()), 1);
  EXPECT_EQ(Received(1), w.bytes);
  EXPECT_EQ(b()->TimeWarned, w.bytes.empty() ? 0 : 1);
  // A warning alone never ends the call.
  EXPECT_EQ(b()->CallState, 2);
}

// 300 s left is still outside the window and 299 s is inside; credit moves only where End falls,
// not the size of the window.
INSTANTIATE_TEST_SUITE_P(Edges, WindowTest,
                         ::testing::Values(Window{"hour_left", 3600, 0, ""},
                                           Window{"exactly_300", 300, 0, ""},
                                           Window{"credit_counts", 300, 1000, ""},
                                           Window{"at_299", 299, 0, Warning(4)},
                                           Window{"at_240", 240, 0, Warning(4)},
                                           Window{"at_239", 239, 0, Warning(3)},
                                           Window{"at_59", 59, 0, Warning(0)},
                                           Window{"credit_inside", 120, 7200, Warning(2)},
                                           Window{"end_is_now", 0, 0, Warning(0)}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(TimeLimitTest, WarnedOnceOnly) {
  Left(250);
  ASSERT_EQ(USETM(b()), 1);
  ASSERT_EQ(Received(1), Warning(4));
  clock_.Set(kNow + 100);
  // 150 s are left now, but TimeWarned already stops a second warning.
  EXPECT_EQ(USETM(b()), 1);
  EXPECT_EQ(Received(1), "");
}

TEST_F(TimeLimitTest, PlainCallerGetsTheWarningWithoutColour) {
  Caller(1, 0);
  Left(299);
  ASSERT_EQ(USETM(b()), 1);
  EXPECT_EQ(Received(1),
            "\r\n\r\nWarning: your time aloted for this call\r\nwill expire in 4 minutes. Please finish up.\r\n");
}

TEST_F(TimeLimitTest, OneSecondPastTheEndTheCallEnds) {
  // At End exactly the call goes on with a 0-minute warning, and one second later it ends.
  Left(0);
  ASSERT_EQ(USETM(b()), 1);
  Received(1);
  clock_.Set(kNow + 1);
  EXPECT_EQ(USETM(b()), 0);
  EXPECT_EQ(b()->CallState, 0);
  EXPECT_EQ(b()->MoreEnabled, 0);
  EXPECT_FALSE(platform::SemIsSet(&b()->AttnSem));
  // The final message is sent in bright white, with no More prompt and the attention semaphore
  // cleared.
  EXPECT_EQ(Received(1), kBrightWhite + "\r\n\r\nYour maximum time limit for this Day has\r\nbeen exceeded. Please call again.\r\n");
}

struct Wording {
  const char* what;
  uint16_t flags;
  uint8_t month;
  std::string bytes;
};
void PrintTo(const Wording& c, std::ostream* os) { *os << c.what; }


class WordingTest : public TimeLimitTest, public ::testing::WithParamInterface<Wording> {};

TEST_P(WordingTest, TheMessageNamesTheLimit) {
  const Wording w = GetParam();
  Caller(1, 0);
  // Ten seconds past End, so every case ends the call.
  Left(-10);
  b()->CallFlags = w.flags;
  b()->MonthLimit = w.month;
  EXPECT_EQ(USETM(b()), 0);
  EXPECT_EQ(Received(1), w.bytes);
  EXPECT_EQ(b()->CallState, 0);
}

// Traced wordings: flags 0 gives Day, 0x02 with MonthLimit 1 gives Month, the account-time bit
// gives the call wording naming Day, and that bit with 0x08 and MonthLimit 1 names Month.
INSTANTIATE_TEST_SUITE_P(
    Limits, WordingTest,
    ::testing::Values(
        Wording{"day", 0, 0, "\r\n\r\nYour maximum time limit for this Day has\r\nbeen exceeded. Please call again.\r\n"},
        Wording{"month", 0x02, 1,
                "\r\n\r\nYour maximum time limit for this Month has\r\nbeen exceeded. Please call again.\r\n"},
        Wording{"call_day", kAccountHasTime, 0,
                "\r\n\r\nYour maximum time limit for this call has\r\nbeen exceeded. Your account does, "
                "however,\r\nhave time remaining for the Day.\r\n"},
        Wording{"call_month", kAccountHasTime | 0x08, 1,
                "\r\n\r\nYour maximum time limit for this call has\r\nbeen exceeded. Your account does, "
                "however,\r\nhave time remaining for the Month.\r\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(TimeLimitTest, SysopLevelIsNeverStopped) {
  for (uint8_t level : {99, 100, 255}) {
    user(1)->UserSecurity = level;
    // Even 5000 s past End, levels 99, 100 and 255 keep the call; level 98 is stopped.
    Left(-5000);
    EXPECT_EQ(USETM(b()), 1) << int{level};
    EXPECT_EQ(b()->CallState, 2);
  }
  user(1)->UserSecurity = 98;
  EXPECT_EQ(USETM(b()), 0);
  // Drains the ending message left by the level-98 case.
  Received(1);
}

TEST_F(TimeLimitTest, NoCallerNoMessage) {
  b()->CallState = 0;
  Left(-60);
  // With CallState 0 there is no caller to stop or warn, so the result is 1 both past End and
  // inside the warning window.
  EXPECT_EQ(USETM(b()), 1);
  Left(100);
  EXPECT_EQ(USETM(b()), 1);
  EXPECT_EQ(Received(1), "");
  EXPECT_EQ(b()->TimeWarned, 0);
}

TEST_F(TimeLimitTest, PagesAreShownBeforeTheTimeMessage) {
  Caller(1, 0);
  std::string text = "bye";
  // A null sender makes the page come from "SysOp".
  ASSERT_EQ(USEADDPAGE(text.data(), 1, 2, nullptr, line(0)), 0);
  Left(-1);
  EXPECT_EQ(USETM(b()), 0);
  EXPECT_EQ(Received(1),
            "\r\n\r\nSysOp is paging you: bye\r\n\r\n\a"
            "\r\n\r\nYour maximum time limit for this Day has\r\nbeen exceeded. Please call again.\r\n");
  EXPECT_EQ(b()->PagePending, 0);
}

TEST_F(TimeLimitTest, PagesAreShownEvenWithoutACaller) {
  Caller(1, 0);
  std::string text = "x";
  ASSERT_EQ(USEADDPAGE(text.data(), 1, 2, nullptr, line(0)), 0);
  b()->CallState = 0;
  EXPECT_EQ(USETM(b()), 1);
  EXPECT_EQ(Received(1), "\r\n\r\nSysOp is paging you: x\r\n\r\n\a");
}

TEST_F(TimeLimitTest, CreditAfterTheWarningBringsTheCallBackWithoutASecondWarning) {
  Left(100);
  ASSERT_EQ(USETM(b()), 1);
  Received(1);
  b()->TimeCredit += 600;
  EXPECT_EQ(USETM(b()), 1);
  // The warning at 100 s set TimeWarned; 600 s more credit moves End to kNow+700, so at kNow+500
  // 200 s are left and no second warning comes.
  clock_.Set(kNow + 500);  // 200 s left again
  EXPECT_EQ(USETM(b()), 1);
  EXPECT_EQ(Received(1), "");
  EXPECT_EQ(b()->TimeWarned, 1);
}

}  // namespace
