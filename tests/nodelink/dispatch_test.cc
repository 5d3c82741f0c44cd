// The global command hook and log-off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nodelink.h"
#include "nodelink_fixture.h"
#include "platform/sem.h"

namespace testsupport {
namespace {

class DispatchTest : public NodelinkTest {
 protected:
  void SetUp() override {
    NodelinkTest::SetUp();
    LogOn(1, Caller("John"));
    LogOn(2, Caller("Mary"));
  }

  int16_t Process(std::string command, int n = 1) {
    return GLOPROCESS(command.data(), line(n));
  }
};

struct Word {
  const char* command;
  int16_t result;
  // What the caller sees first when the word is carried out ("" = nothing).
  const char* output_starts;
};

// Traced: /W, /WHO and /wall list users and /T and /time show the time, in either case of letters;
// /O, /OF, /X, a bare slash, a word with no leading slash and an empty line all return 0 with no
// output.
TEST_F(DispatchTest, CommandWordsAreComparedByTheirFirstLetters) {
  const Word words[] = {
      {"/W", 1, "\r\nUsers Online:"},
      {"/WHO", 1, "\r\nUsers Online:"},
      {"/wall", 1, "\r\nUsers Online:"},
      {"/T", 1, "\r\n         Current Time: "},
      {"/time", 1, "\r\n         Current Time: "},
      {"/O", 0, ""},
      {"/OF", 0, ""},
      {"/X", 0, ""},
      {"/", 0, ""},
      {"W", 0, ""},
      {"T/", 0, ""},
      {"", 0, ""},
  };
  for (const Word& w : words) {
    EXPECT_EQ(Process(w.command), w.result) << w.command;
    const std::string out = Received(1);
    EXPECT_EQ(out.substr(0, strlen(w.output_starts)), w.output_starts) << w.command;
    if (w.result == 0) {
      EXPECT_EQ(out, "") << w.command;
    }
    // None of these words logs the caller off.
    EXPECT_EQ(line(1)->CallState, 2) << w.command;
  }
}

TEST_F(DispatchTest, LogOffEndsTheCallWithoutOutput) {
  for (const char* word : {"/OFF", "/off", "/Offline"}) {
    // Each word needs a logged-on caller again, because the one before ended the call.
    LogOn(1, Caller("John"));
    platform::SemSet(&line(1)->AttnSem);
    EXPECT_EQ(Process(word), 1) << word;
    EXPECT_EQ(line(1)->CallState, 0) << word;
    EXPECT_FALSE(platform::SemIsSet(&line(1)->AttnSem)) << word;
    EXPECT_EQ(Received(1), "") << word;
  }
  // Only the caller's own line was touched.
  EXPECT_EQ(line(2)->CallState, 2);
  EXPECT_TRUE(platform::SemIsSet(&line(2)->AttnSem));
}

TEST_F(DispatchTest, NothingIsDoneForACallerNotLoggedOn) {
  // States 0 and 1 both count as not logged on, and the state is left as it was.
  for (int16_t state : {0, 1}) {
    line(3)->CallState = state;
    for (const char* word : {"/W", "/P", "/T", "/OFF"}) {
      EXPECT_EQ(Process(word, 3), 0) << word << " in state " << state;
      EXPECT_EQ(line(3)->CallState, state);
    }
    EXPECT_EQ(Received(3), "");
  }
}

TEST_F(DispatchTest, GloLogoffCalledDirectlyReturnsOne) {
  // Given the line array directly, it ends only the block passed to it.
  EXPECT_EQ(GLOLOGOFF(lines(), line(2)), 1);
  EXPECT_EQ(line(2)->CallState, 0);
  EXPECT_EQ(line(1)->CallState, 2);
}

// The hook works out the array from the caller's block: /W given on line 4
// lists the callers of lines 1 and 2.
TEST_F(DispatchTest, TheLineArrayIsFoundFromTheCallersBlock) {
  LogOn(4, Caller("Zed"));
  EXPECT_EQ(Process("/W", 4), 1);
  const std::string out = Received(4);
  EXPECT_NE(out.find("  1   John"), std::string::npos) << out;
  EXPECT_NE(out.find("  2   Mary"), std::string::npos) << out;
  EXPECT_NE(out.find("  4   Zed"), std::string::npos) << out;
}

}  // namespace
}  // namespace testsupport
