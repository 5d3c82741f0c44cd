#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "line_words.h"
#include "linesvc.h"
#include "platform/sem.h"
#include "supervise_fixture.h"

namespace {

using supervisetest::SuperviseTest;
using testsupport::FakeClock;
using namespace supervisetest;

// The fake clock starts here and tests move it forward, so the credited time is simply the seconds
// added to kNow.
constexpr int32_t kNow = 900000000;
const std::string kOpening = "\r\n\r\nEntering chat with System Administrater. Hit [ESC] to exit.\r\n\r\n";
const std::string kClosing = "\r\nReturning to Main System...\r\n";
// A colour caller sees the banner in bright cyan with ESC in bright white, then types in bright
// green; the closing banner is bright white and the colour is left at bright cyan.
const std::string kOpeningColour = kBrightCyan + "\r\n\r\nEntering chat with System Administrater. Hit [" +
                                   kBrightWhite + "ESC" + kBrightCyan + "] to exit.\r\n\r\n" + kBrightGreen;
const std::string kClosingColour = kBrightWhite + kClosing + kBrightCyan;

class SysopChatTest : public SuperviseTest {
 protected:
  void SetUp() override {
    SuperviseTest::SetUp();
    LogOn(1, "Ann", 0);
    LogOn(2, "Bob", 0);
    // Each of these starts at a value the chat must change: the request is cleared, 30 s of credit
    // is added to and the page count is reset to 0.
    b()->ChatRequest = 1;
    b()->TimeCredit = 30;
    b()->PageLines = 7;
    platform::SemSet(&b()->AttnSem);
  }
  LineBlock* b() { return line(1); }

  // Runs the chat on its own thread, the way the line's thread would.
  void StartChat() {
    // result_ is read only after EndChat joins the thread, so the join orders the write before the
    // read.
    chat_ = std::thread([this] { result_ = USEENTERSYSOPCHAT(b()); });
  }
  int16_t EndChat() {
    chat_.join();
    return result_;
  }
  // Waits (safety limit only) until the chat has closed the line to pages.
  bool WaitForChat() {
    // Up to 30000 polls of 1 ms each; on a false result the ASSERT fails instead of the test
    // hanging.
    for (int i = 0; i < 30000; ++i) {
      if ((lineword::CallFlags::Load(b()) & kCallFlagInChat) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  int16_t PageFromLine2() {
    std::string text = "hi";
    return USEADDPAGE(text.data(), 1, 3, line(2), line(0));
  }

  FakeClock clock_{kNow};
  std::thread chat_;
  // -99 is never a chat result, so a chat that never stored its result shows up in the comparison.
  int16_t result_ = -99;
};

TEST_F(SysopChatTest, EscapeAtOnce) {
  Keys(1, "\x1b");
  b()->MoreEnabled = 0;
  // With no time passing the credit stays 30, while MoreEnabled is turned back on even though it
  // was 0 before the chat.
  EXPECT_EQ(USEENTERSYSOPCHAT(b()), 1);
  EXPECT_EQ(Received(1), kOpening + kClosing);
  EXPECT_EQ(int32_t{b()->TimeCredit}, 30);
  EXPECT_EQ(b()->ChatRequest, 0);
  EXPECT_EQ(b()->MoreEnabled, 1);
  EXPECT_EQ(b()->PageLines, 0);
  EXPECT_EQ(b()->CallFlags & kCallFlagInChat, 0);
}

TEST_F(SysopChatTest, ColourCallerSeesTheHighlightsAndChatColour) {
  Caller(1, 1);
  Keys(1, "a\x1b");
  ASSERT_EQ(USEENTERSYSOPCHAT(b()), 1);
  EXPECT_EQ(Received(1), kOpeningColour + "a" + kClosingColour);
  EXPECT_EQ(b()->CurColour, 100);
}

TEST_F(SysopChatTest, KeysAreEchoedOneByOne) {
  // Traced echo: "hi" as typed, CR as CR LF, backspace and DEL each as "\b \b", and \x01 as is;
  // the ESC ends the chat and "after" stays unread.
  Keys(1, std::string("hi\rx") + '\b' + "y" + '\x7f' + '\x01' + "z\x1b" + "after");
  ASSERT_EQ(USEENTERSYSOPCHAT(b()), 1);
  EXPECT_EQ(Received(1), kOpening + "hi\r\nx\b \by\b \b\x01z" + kClosing);
  EXPECT_EQ(SERREADC(b()), 'a');  // keys after the ESC stay for the prompt
}

TEST_F(SysopChatTest, SysopKeysFromTheConsoleReachTheCallerAndTheScreen) {
  b()->SysopWatch = 1;
  // 27 is ESC, so the sysop's "ok" from the console ends the chat; with SysopWatch on, the text
  // also appears on the screen.
  ASSERT_EQ(inst_.PutLocal(1, std::vector<uint8_t>{'o', 'k', 27}), 3u);
  ASSERT_EQ(USEENTERSYSOPCHAT(b()), 1);
  EXPECT_EQ(Received(1), kOpening + "ok" + kClosing);
  EXPECT_NE(ScreenText().find("ok"), std::string::npos);
}

TEST_F(SysopChatTest, TenMinutesOfChatAreCredited) {
  StartChat();
  ASSERT_TRUE(WaitForChat());
  clock_.Set(kNow + 600);
  Keys(1, "\x1b");
  EXPECT_EQ(EndChat(), 1);
  // 30 s of credit plus 600 s of chat gives 630.
  EXPECT_EQ(int32_t{b()->TimeCredit}, 630);
}

TEST_F(SysopChatTest, CreditMovesTheEndOfTheCall) {
  // CallEnd is kNow+70 and the credit is 30; after 600 s of chat the credit is 630, so End is
  // kNow+700 and at kNow+600 100 s are left.
  b()->CallEnd = kNow + 100 - 30;  // End = now + 100: warned zone
  b()->TimeWarned = 1;
  StartChat();
  ASSERT_TRUE(WaitForChat());
  clock_.Set(kNow + 600);
  Keys(1, "\x1b");
  ASSERT_EQ(EndChat(), 1);
  // Drains the chat banners so that only output from USETM is checked.
  Received(1);
  // Without the chat the time would be up; now 100 s are left.
  EXPECT_EQ(USETM(b()), 1);
  // TimeWarned was already 1, so no second warning is sent and the call stays logged on.
  EXPECT_EQ(b()->CallState, 2);
  EXPECT_EQ(Received(1), "");
}

TEST_F(SysopChatTest, PagesAreRefusedDuringTheChatAndAcceptedAfter) {
  StartChat();
  ASSERT_TRUE(WaitForChat());
  EXPECT_EQ(PageFromLine2(), 1);
  // The refused page is not left pending either.
  EXPECT_EQ(b()->PagePending, 0);
  Keys(1, "\x1b");
  ASSERT_EQ(EndChat(), 1);
  EXPECT_EQ(PageFromLine2(), 0);
  EXPECT_EQ(b()->PagePending, 1);
}

TEST_F(SysopChatTest, WakeWithoutKeyGoesOnWaiting) {
  StartChat();
  ASSERT_TRUE(WaitForChat());
  // Wakes without a key do not end the chat; only the ESC that follows does.
  inst_.Wake(1);
  inst_.Wake(1);
  Keys(1, "q\x1b");
  ASSERT_EQ(EndChat(), 1);
  EXPECT_EQ(Received(1), kOpening + "q" + kClosing);
}

TEST_F(SysopChatTest, EndedCallEndsTheChat) {
  StartChat();
  ASSERT_TRUE(WaitForChat());
  clock_.Set(kNow + 42);
  // The call is ended from this thread with the same store the chat reads, then the chat is woken
  // to notice it; 30 + 42 s gives a credit of 72.
  lineword::CallState::Store(b(), 0);
  inst_.Wake(1);
  ASSERT_EQ(EndChat(), 1);
  EXPECT_EQ(Received(1), kOpening + kClosing);
  EXPECT_EQ(int32_t{b()->TimeCredit}, 72);
  EXPECT_EQ(b()->ChatRequest, 0);
  EXPECT_EQ(b()->MoreEnabled, 1);
}

TEST_F(SysopChatTest, LostCarrierEndsTheChat) {
  StartChat();
  ASSERT_TRUE(WaitForChat());
  // Shutting down the peer end of the socket makes the line see a hang-up.
  shutdown(Peer(1), SHUT_RDWR);  // the caller hangs up
  inst_.Wake(1);
  ASSERT_EQ(EndChat(), 1);
  EXPECT_EQ(b()->ChatRequest, 0);
  EXPECT_EQ(b()->CallFlags & kCallFlagInChat, 0);
}

TEST_F(SysopChatTest, OtherCallFlagsSurviveTheChat) {
  // Only the in-chat bit is set and then cleared; the other bits come through unchanged.
  b()->CallFlags = 0x04 | 0x02;
  Keys(1, "\x1b");
  ASSERT_EQ(USEENTERSYSOPCHAT(b()), 1);
  EXPECT_EQ(b()->CallFlags, 0x04 | 0x02);
}

}  // namespace
