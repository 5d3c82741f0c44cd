// Pages and sysop chat as the line reader meets them: a page queued by
// another process wakes a reader waiting for a key, and a chat request is
// honoured when the reader is woken without one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "line_words.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/sem.h"
#include "supervise_fixture.h"
#include "support/child_process.h"

namespace {

using supervisetest::SuperviseTest;
using testsupport::kTestInstallation;

constexpr int kExitBase = 10;  // exit code = reader result + 10

class LineReaderPageTest : public SuperviseTest {
 protected:
  void SetUp() override {
    SuperviseTest::SetUp();
    LogOn(1, "Ann", 0);
    LogOn(2, "Bob", 0);
    line(1)->CallEnd = static_cast<int32_t>(time(nullptr)) + 3600;
    platform::SemSet(&line(1)->AttnSem);
  }
  int16_t PageFrom2(const char* text) {
    std::string copy = text;
    return USEADDPAGE(copy.data(), 1, 3, line(2), line(0));
  }
  bool WaitForChat() {
    for (int i = 0; i < 30000; ++i) {
      if ((lineword::CallFlags::Load(line(1)) & kCallFlagInChat) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// The caller's thread on line 1, in its own process, waiting at a prompt.
CHILD_ROLE(line_reader) {
  install::Installation inst;
  if (inst.Attach(std::atoi(args.at(0).c_str())) != platform::kNoError) return 2;
  char buffer[32];
  return SERREADLN(buffer, 20, 0, 1, inst.Block(1)) + kExitBase;
}

TEST_F(LineReaderPageTest, PageFromAnotherLineInterruptsTheWaitingReader) {
  const pid_t reader = testsupport::SpawnChild("line_reader", {std::to_string(kTestInstallation)});
  ASSERT_TRUE(testsupport::WaitUntilSleeping(reader));
  ASSERT_EQ(PageFrom2("are you there?"), 0);
  EXPECT_EQ(testsupport::WaitChild(reader), -3 + kExitBase);
  EXPECT_EQ(Received(1), "\r\n\r\nBob is paging you: are you there?\r\n\r\n\a");
  EXPECT_EQ(line(1)->PagePending, 0);
}

// A page queued while the caller has typed something waits for Enter, or
// for the caller to erase back to an empty line.
TEST_F(LineReaderPageTest, PageWhileTypingIsShownAtEnterOrWhenErased) {
  const struct {
    const char* keys;
    int16_t result;
    const char* echoed;
  } cases[] = {
      {"ab\r", 2, "ab"},
      {"ab\b\b", -3, "ab\b \b\b \b"},
  };
  for (const auto& c : cases) {
    Keys(1, c.keys);
    ASSERT_EQ(PageFrom2("hello"), 0);
    char buffer[32];
    EXPECT_EQ(SERREADLN(buffer, 20, 0, 1, line(1)), c.result) << c.keys;
    EXPECT_EQ(Received(1), std::string(c.echoed) + "\r\n\r\nBob is paging you: hello\r\n\r\n\a") << c.keys;
    EXPECT_EQ(line(1)->PagePending, 0);
    platform::SemSet(&line(1)->AttnSem);
  }
}

TEST_F(LineReaderPageTest, ChatRequestIsHonouredAndPagesWaitUntilItEnds) {
  int16_t result = 0;
  std::thread caller([&] {
    char buffer[32];
    result = SERREADLN(buffer, 20, 0, 1, line(1));
  });
  line(1)->ChatRequest = 1;
  inst_.Wake(1);
  ASSERT_TRUE(WaitForChat());
  EXPECT_EQ(PageFrom2("hello"), 1);
  Keys(1, "hi\x1b");
  caller.join();
  EXPECT_EQ(result, -3);
  EXPECT_EQ(Received(1),
            "\r\n\r\nEntering chat with System Administrater. Hit [ESC] to exit.\r\n\r\nhi"
            "\r\nReturning to Main System...\r\n");
  EXPECT_EQ(line(1)->ChatRequest, 0);
  EXPECT_EQ(PageFrom2("hello"), 0);
}

}  // namespace
