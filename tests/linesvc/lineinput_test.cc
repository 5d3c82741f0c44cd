// Line input, prompts and stacked commands, on lines whose device is a
// socketpair: keys come through the line's serial ring, what the caller
// sees is read at the far end of the socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "global_hook.h"
#include "line_fixture.h"
#include "linesvc.h"
#include "platform/sem.h"

namespace {

// The global command hook as the command readers see it: records what it
// was offered and says whether it handled it.
std::vector<std::string>& g_offered = testsupport::Hook().offered;
int16_t& g_hook_result = testsupport::Hook().result;

}  // namespace

namespace {

using testsupport::FakeClock;

constexpr int32_t kStart = 700000000;

class LineInputTest : public testsupport::LineOutputTest {
 protected:
  void SetUp() override {
    LineOutputTest::SetUp();
    g_offered.clear();
    g_hook_result = 1;
    for (int n = 0; n <= kSerialLines; ++n) {
      line(n)->CallState = 2;
      line(n)->CallEnd = kStart + 3600;
      Caller(n, 0);  // plain terminal: what is echoed is easy to read
    }
  }
  void Keys(int n, const std::string& keys) {
    ASSERT_EQ(inst_.PutSerial(n, std::vector<uint8_t>(keys.begin(), keys.end())), keys.size());
  }
  FakeClock clock_{kStart};
  char buf_[128] = {};
};

TEST_F(LineInputTest, ReadsALineWithEchoAndEditing) {
  struct Case {
    const char* keys;
    int16_t max;
    int16_t result;
    const char* text;
    const char* echoed;
  } cases[] = {
      {"\r", 10, 0, "", ""},
      {"abc\r", 10, 3, "abc", "abc"},
      {"\b\bab\b\r", 10, 1, "a", "ab\b \b"},
      {"abcdef\b\r", 4, 3, "abc", "abcd\b \b"},  // keys past the limit ignored
      {"a\x01\x1b\xffz\r", 10, 2, "az", "az"},    // controls and the PC's blank (255) ignored
      {"K\x94ln \xe1\xb3\r", 10, 7, "K\x94ln \xe1\xb3", "K\x94ln \xe1\xb3"},  // the PC's letters kept
  };
  for (const Case& c : cases) {
    Keys(1, c.keys);
    EXPECT_EQ(SERREADLN(buf_, c.max, 0, 1, line(1)), c.result) << c.keys;
    EXPECT_STREQ(buf_, c.text) << c.keys;
    EXPECT_EQ(Received(1), c.echoed) << c.keys;
  }
  Keys(1, "quiet\r");
  EXPECT_EQ(SERREADLN(buf_, 10, 0, 0, line(1)), 5);
  EXPECT_EQ(Received(1), "");
}

TEST_F(LineInputTest, WakeUpsEndTheInputForTheirReasons) {
  inst_.Wake(1);
  line(1)->InputBreak = 1;
  EXPECT_EQ(SERREADLN(buf_, 10, 0, 1, line(1)), -4);
  EXPECT_EQ(line(1)->InputBreak, 0);

  inst_.Wake(1);
  line(1)->CallState = 0;
  EXPECT_EQ(SERREADLN(buf_, 10, 0, 1, line(1)), -1);
  line(1)->CallState = 2;

  inst_.Wake(1);
  clock_.Set(kStart + 3600 + 201);  // past the allowance and its 200 s of grace
  EXPECT_EQ(SERREADLN(buf_, 10, 0, 1, line(1)), -1);
  clock_.Set(kStart);

  close(Peer(1));  // the caller hangs up
  NewDevice(1, SOCK_STREAM);
  shutdown(Peer(1), SHUT_RDWR);
  inst_.Wake(1);
  EXPECT_EQ(SERREADLN(buf_, 10, 0, 1, line(1)), -1);
}

// The reader runs in a thread; the test moves the clock once the reader has
// noted the time of its start.
TEST_F(LineInputTest, OnlySpaceToLowercaseZKeepsACallerActive) {
  int16_t result = 99;
  std::thread reader([&] { result = SERREADLN(buf_, 20, 240, 1, line(1)); });
  ASSERT_TRUE(clock_.WaitForReads(1));
  clock_.Set(kStart + 241);
  Keys(1, "~~~");  // stored, but not activity
  inst_.Wake(1);
  reader.join();
  EXPECT_EQ(result, -2);
  EXPECT_EQ(std::string(buf_, 3), "~~~");
}

TEST_F(LineInputTest, TheConsoleLineNeverTimesOutNorLosesCarrier) {
  int16_t result = 99;
  std::thread reader([&] { result = SERREADLN(buf_, 20, 240, 1, line(0)); });
  ASSERT_TRUE(clock_.WaitForReads(1));
  clock_.Set(kStart + 1000);
  inst_.Wake(0);
  ASSERT_TRUE(clock_.WaitForReads(2));  // the wake-up was looked at
  const std::vector<uint8_t> enter{'o', 'k', '\r'};
  inst_.PutLocal(0, enter);
  reader.join();
  EXPECT_EQ(result, 2);
}

TEST_F(LineInputTest, GetStrWarnsOnceThenDisconnects) {
  for (int strike = 0; strike < 2; ++strike) {
    int16_t result = 99;
    const int reads = clock_.reads();
    clock_.Set(kStart);
    std::thread reader([&] { result = SERGETSTR(buf_, 20, line(1)); });
    ASSERT_TRUE(clock_.WaitForReads(reads + 1));
    clock_.Set(kStart + 241);
    inst_.Wake(1);
    reader.join();
    EXPECT_EQ(result, -1);
    const std::string seen = Received(1);
    if (strike == 0) {
      EXPECT_EQ(seen, "\r\n\r\n\aWarning: inactive timeout exceeded\r\n");
      EXPECT_EQ(line(1)->IdleStrikes, 1);
      EXPECT_EQ(line(1)->CallState, 2);
    } else {
      EXPECT_EQ(seen, "\r\n\r\n\aError: You have been inactive for too long, disconnecting\r\n");
      EXPECT_EQ(line(1)->CallState, 0);
    }
  }
  // A completed line clears the warning.
  line(1)->CallState = 2;
  Keys(1, "hi\r");
  EXPECT_EQ(SERGETSTR(buf_, 20, line(1)), 2);
  EXPECT_EQ(line(1)->IdleStrikes, 0);
  EXPECT_EQ(Received(1), "hi\r\n");
}

TEST_F(LineInputTest, GetStrTakesTheWholeStackedRemainder) {
  char cmd[16];
  Keys(1, "x a; b;c\r");
  EXPECT_EQ(SERGETCMD(cmd, 10, line(1)), 1);
  EXPECT_EQ(SERGETSTR(buf_, 40, line(1)), 6);
  EXPECT_STREQ(buf_, "a; b;c");
  EXPECT_EQ(line(1)->CmdPending, 0);
  EXPECT_EQ(Received(1), "x a; b;c\r\n");  // no line end for the stacked answer
}

TEST_F(LineInputTest, PromptsStaySilentWhileCommandsAreStacked) {
  Caller(1, 1);
  EXPECT_EQ(SERPROMPT("Menu: ", 97, line(1)), 0);
  EXPECT_EQ(Received(1), "\x1b[1;33mMenu: ");
  EXPECT_EQ(SERMULTICOLPROMPT("\n\r[S]ave, [A]bort", '[', ']', 96, 101, line(1)), 1);
  EXPECT_EQ(Received(1), "\x1b[1;32m\r\n[\x1b[1;37mS\x1b[1;32m]ave, [\x1b[1;37mA\x1b[1;32m]bort");
  char text[] = "A;C";
  SERLOADCMDBUF(text, 2, line(1));
  EXPECT_EQ(SERPROMPT("Menu: ", 97, line(1)), 1);
  EXPECT_EQ(SERMULTICOLPROMPT("[S]ave", '[', ']', 96, 101, line(1)), 1);
  EXPECT_EQ(Received(1), "");
}

struct Taken {
  int16_t result;
  const char* text;
};

class CommandStackTest : public LineInputTest {
 protected:
  std::vector<Taken> TakeAll(int16_t length, int count) {
    std::vector<Taken> out;
    for (int i = 0; i < count; ++i) {
      char cmd[80] = {};
      const int16_t r = SERGETCMD(cmd, length, line(1));
      taken_.emplace_back(cmd);
      out.push_back({r, taken_.back().c_str()});
    }
    return out;
  }
  std::vector<std::string> taken_;
};

TEST_F(CommandStackTest, TypedLinesSplitIntoCommands) {
  struct Case {
    const char* typed;
    int16_t length;
    std::vector<std::string> commands;
  } cases[] = {
      {" ;m;r 5\r", 10, {"M", "R", "5"}},
      {"x;;\r", 10, {"X", ""}},
      {"x ;\r", 10, {"X"}},
      {"x; \r", 10, {"X", ""}},
      {"abcde\r", 2, {"ABC", "E"}},  // D is lost at the cut
      {"\r", 10, {""}},
  };
  for (const Case& c : cases) {
    Keys(1, c.typed);
    for (size_t i = 0; i < c.commands.size(); ++i) {
      char cmd[80];
      EXPECT_EQ(SERGETCMD(cmd, c.length, line(1)), static_cast<int16_t>(c.commands[i].size())) << c.typed;
      EXPECT_EQ(cmd, c.commands[i]) << c.typed << " #" << i;
    }
    EXPECT_EQ(line(1)->CmdPending, 0) << c.typed;
  }
}

TEST_F(CommandStackTest, OneLineEndForATypedLineNoneForStackedCommands) {
  Keys(1, "m;r\r");
  char cmd[16];
  SERGETCMD(cmd, 10, line(1));
  EXPECT_EQ(Received(1), "m;r\r\n");
  SERGETCMD(cmd, 10, line(1));
  EXPECT_EQ(Received(1), "");
}

TEST_F(CommandStackTest, SlashCommandsGoToTheGlobalHook) {
  Keys(1, "m;/w\r");
  char cmd[16];
  EXPECT_EQ(SERGETCMD(cmd, 10, line(1)), 1);
  EXPECT_TRUE(g_offered.empty());
  EXPECT_EQ(SERGETCMD(cmd, 10, line(1)), -1);
  EXPECT_EQ(g_offered, std::vector<std::string>{"/W"});

  g_hook_result = 0;  // not a global command after all
  Keys(1, "/x\r");
  EXPECT_EQ(SERGETICMD(cmd, 10, line(1)), 2);
  EXPECT_STREQ(cmd, "/x");

  inst_.Gis()->GlobalCmdsOff = 1;
  g_offered.clear();
  Keys(1, "/w\r");
  EXPECT_EQ(SERGETCMD(cmd, 10, line(1)), 2);
  EXPECT_TRUE(g_offered.empty());
}

TEST_F(CommandStackTest, InputBreakGivesAnEmptyCommand) {
  line(1)->InputBreak = 1;
  inst_.Wake(1);
  char cmd[16] = "junk";
  EXPECT_EQ(SERGETCMD(cmd, 10, line(1)), 0);
  EXPECT_STREQ(cmd, "");
  EXPECT_EQ(line(1)->CmdPending, 0);
}

TEST_F(CommandStackTest, LoadingCommands) {
  char cmd[80];
  auto load = [&](const char* text, int16_t mode) {
    std::string copy = text;
    return SERLOADCMDBUF(copy.data(), mode, line(1));
  };
  auto remainder = [&] { return std::string(line(1)->CmdNext.get()); };

  EXPECT_EQ(load("B", 3), 1);  // nothing pending: just B
  EXPECT_EQ(remainder(), "B");
  EXPECT_EQ(load("  ;  ", 1), 0);  // blank: the stack stays
  EXPECT_EQ(remainder(), "B");

  load("A;C", 2);
  EXPECT_EQ(load("B", 1), 1);
  EXPECT_EQ(remainder(), "B;A;C");
  for (const char* want : {"B", "A", "C"}) {
    SERGETCMD(cmd, 10, line(1));
    EXPECT_STREQ(cmd, want);
  }

  load("A;C", 2);
  SERGETCMD(cmd, 10, line(1));  // A taken, C left
  EXPECT_EQ(load("D ", 3), 1);
  EXPECT_EQ(remainder(), "C;D");
  EXPECT_EQ(line(1)->CmdNext.get(), line(1)->CmdBuf);

  // A full buffer keeps at most 75 characters; appending still writes its
  // separator, and the end lands in the guard byte.
  load(std::string(75, 'x').c_str(), 2);
  EXPECT_EQ(strlen(line(1)->CmdBuf), 75u);
  load("y", 3);
  EXPECT_EQ(line(1)->CmdBuf[75], ';');
  EXPECT_EQ(line(1)->CmdGuard, 0);
  // Taken from there: the 75 characters, then the empty command after the
  // separator in the last byte, and the stack is done.
  EXPECT_EQ(SERGETCMD(cmd, 75, line(1)), 75);
  EXPECT_EQ(SERGETCMD(cmd, 75, line(1)), 0);
  EXPECT_EQ(line(1)->CmdPending, 0);
}

TEST_F(CommandStackTest, TrailingBlanksOfTheLoadedTextAreCutInPlace) {
  char text[] = "go  ";
  SERLOADCMDBUF(text, 2, line(1));
  EXPECT_STREQ(text, "go");
}

TEST_F(CommandStackTest, ColourFieldPaintsItsWidth) {
  Caller(1, 1);
  Keys(1, "ok\r");
  char field[80];
  EXPECT_EQ(SERGETCOLORFIELD(field, 3, 0x0400 | 97, line(1)), 2);
  const std::string seen = Received(1);
  EXPECT_NE(seen.find("   \b\b\bok\r\n"), std::string::npos) << seen;
  Keys(1, "a b c\r");
  EXPECT_EQ(SERGETFIELD(field, 10, line(1)), 1);
  EXPECT_EQ(SERGETFIELD(field, 10, line(1)), 1);
  EXPECT_STREQ(field, "b");
}

}  // namespace
