#include <gtest/gtest.h>

#include <string>

#include "line_fixture.h"
#include "linesvc.h"

namespace {

using testsupport::FakeClock;
using testsupport::LineOutputTest;

// The prompt is 14 characters, which is why the cases below erase it with 14 backspaces, 14 spaces
// and 14 more backspaces.
constexpr const char* kPrompt = "..More [Y,n]..";

class TerminalTest : public LineOutputTest {};

struct ColourCase {
  int colour;
  const char* sequence;
};

// Names each case in gtest failures by its colour number instead of its raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.colour; }

class ColourTest : public TerminalTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, AnsiCallerGetsTheSequence) {
  Caller(1, 1);
  EXPECT_EQ(TRMCOLOR(static_cast<int16_t>(GetParam().colour), line(1)), 1);
  EXPECT_EQ(Received(1), GetParam().sequence);
  EXPECT_EQ(line(1)->CurColour, GetParam().colour);
}

// CurColour starts at -7, so the check shows the colour is recorded even when nothing is sent.
TEST_P(ColourTest, PlainCallerGetsNothingButTheColourIsNoted) {
  for (uint8_t mode : {0, 2}) {
    Caller(1, mode);
    line(1)->CurColour = -7;
    EXPECT_EQ(TRMCOLOR(static_cast<int16_t>(GetParam().colour), line(1)), 0);
    EXPECT_EQ(Received(1), "");
    EXPECT_EQ(line(1)->CurColour, GetParam().colour);
  }
}

// The low byte is the rendition: 64 and above is bright with 64 taken off (101 gives "1;37", 255
// gives "1;191"), below 64 is normal ("0;36"); a high byte is put first as the background
// (44*256+101 gives "44;1;37"), and a background with rendition 0 sends "44;m".
INSTANTIATE_TEST_SUITE_P(
    Numbers, ColourTest,
    ::testing::Values(ColourCase{101, "\x1b[1;37m"}, ColourCase{36, "\x1b[0;36m"}, ColourCase{0, "\x1b[0;0m"},
                      ColourCase{32, "\x1b[0;32m"}, ColourCase{35, "\x1b[0;35m"}, ColourCase{37, "\x1b[0;37m"},
                      ColourCase{95, "\x1b[1;31m"}, ColourCase{96, "\x1b[1;32m"}, ColourCase{97, "\x1b[1;33m"},
                      ColourCase{98, "\x1b[1;34m"}, ColourCase{99, "\x1b[1;35m"}, ColourCase{100, "\x1b[1;36m"},
                      ColourCase{64, "\x1b[1;0m"}, ColourCase{44 * 256 + 101, "\x1b[44;1;37m"},
                      ColourCase{44 * 256, "\x1b[44;m"}, ColourCase{41 * 256 + 33, "\x1b[41;0;33m"},
                      ColourCase{127 * 256 + 255, "\x1b[127;1;191m"}));

TEST_F(TerminalTest, SequencesCountNoLinesAndReachTheScreen) {
  // The line count is kept at 3 because escape sequences are not counted as lines.
  Caller(1, 1, 24, 1);
  line(1)->SysopWatch = 1;
  line(1)->PageLines = 3;
  TRMCOLOR(44 * 256 + 101, line(1));
  TRMPOSN(10, 5, line(1));
  SERWRITE("x", line(1));
  EXPECT_EQ(line(1)->PageLines, 3);
  // TRMPOSN(10, 5) is column 10, row 5, so the x lands in cells[4][9]; background 44 and bright 37
  // give attribute 0x1F.
  EXPECT_EQ(screen()->cells[4][9].ch, 'x');
  EXPECT_EQ(screen()->cells[4][9].attr, 0x1F);
}

TEST_F(TerminalTest, CursorPositionPutsTheRowFirst) {
  Caller(1, 1);
  EXPECT_EQ(TRMPOSN(10, 5, line(1)), 1);
  // The row is sent before the column, as ANSI requires.
  EXPECT_EQ(Received(1), "\x1b[5;10H");
  Caller(1, 0);
  EXPECT_EQ(TRMPOSN(10, 5, line(1)), 0);
  EXPECT_EQ(Received(1), "");
}

TEST_F(TerminalTest, DownAndClearToEndOfLineReturnZeroWhenSent) {
  Caller(1, 1);
  EXPECT_EQ(TRMDOWN(3, line(1)), 0);
  EXPECT_EQ(TRMCLEAREOL(line(1)), 0);
  // -32768 is sent unchanged as a count.
  EXPECT_EQ(TRMDOWN(-32768, line(1)), 0);
  EXPECT_EQ(Received(1), "\x1b[3B\x1b[K\x1b[-32768B");
  Caller(1, 2);
  EXPECT_EQ(TRMDOWN(3, line(1)), 1);
  EXPECT_EQ(TRMCLEAREOL(line(1)), 1);
  EXPECT_EQ(Received(1), "");
}

TEST_F(TerminalTest, BeepUnlessTheCallerTurnedBeepsOff) {
  // The beep goes out in plain mode too; only the user's no-beep flag stops it, and then TRMBEEP
  // returns 0.
  Caller(1, 0);  // the terminal mode does not matter
  EXPECT_EQ(TRMBEEP(line(1)), 1);
  EXPECT_EQ(Received(1), "\a");
  user(1)->UserFlags = kUserFlagNoBeep;
  EXPECT_EQ(TRMBEEP(line(1)), 0);
  EXPECT_EQ(Received(1), "");
}

struct ClearCase {
  int line;
  uint8_t colour;
  const char* sent;
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << "line" << c.line << "_colour" << int{c.colour}; }

class ClearTest : public TerminalTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearTest, ClearsWithThreeLineEndsOnSerialLines) {
  const ClearCase c = GetParam();
  // With the clock at 100000 and the last page at 0, no page is recent, so no More prompt comes
  // first.
  FakeClock clock(100000);
  line(c.line)->LastPageTime = 0;
  Caller(c.line, c.colour, 24, 1);
  // A clear always resets the line count to 1, whatever it was before.
  line(c.line)->PageLines = 9;
  if (c.line == 0) line(0)->LocalCall = 1;  // the console line writes to the screen
  EXPECT_EQ(TRMCLRSCR(line(c.line)), 1);
  if (c.line != 0) {
    EXPECT_EQ(Received(c.line), c.sent);
  }
  EXPECT_EQ(line(c.line)->PageLines, 1);
}

// ANSI callers get three CR LF pairs and then ESC[2J; modes 0 and 2 get the same line ends and
// then a form feed.
INSTANTIATE_TEST_SUITE_P(Terminals, ClearTest,
                         ::testing::Values(ClearCase{1, 1, "\r\n\r\n\r\n\x1b[2J"},
                                           ClearCase{1, 0, "\r\n\r\n\r\n\f"},
                                           ClearCase{1, 2, "\r\n\r\n\r\n\f"}, ClearCase{0, 1, ""}));

TEST_F(TerminalTest, ConsoleLineClearsWithoutLineEnds) {
  line(0)->LocalCall = 1;
  Caller(0, 1);
  SERWRITE("junk\n\rmore", line(0));
  TRMCLRSCR(line(0));
  EXPECT_EQ(ScreenText(), "");
  // The cursor at 0,0 shows that the console clear sends no line ends first.
  EXPECT_EQ(screen()->row, 0);  // no line ends came before the clear
  EXPECT_EQ(screen()->col, 0);
}

// The More prompt comes first when a page was queued less than 5 seconds ago.
struct RecentPage {
  int age;  // seconds since the page was queued (negative: in the future)
  bool prompt;
};

void PrintTo(const RecentPage& p, std::ostream* os) { *os << "age" << p.age; }

class RecentPageTest : public TerminalTest, public ::testing::WithParamInterface<RecentPage> {};

TEST_P(RecentPageTest, PromptFirstWhenAPageIsFresh) {
  FakeClock clock(200000);
  Caller(1, 0);
  // age = now - LastPageTime: ages 0 to 4 and any negative age count as fresh, while 5 and above
  // do not.
  line(1)->LastPageTime = 200000 - GetParam().age;
  if (GetParam().prompt) {
    const std::vector<uint8_t> key{'y'};
    // A 'y' is queued only when the prompt is expected, so the prompt is answered and the clear
    // goes on.
    inst_.PutSerial(1, key);
  }
  EXPECT_EQ(TRMCLRSCR(line(1)), 1);
  const std::string prompted = std::string("\r\n\r\n\r\n") + kPrompt + std::string(14, '\b') +
                               std::string(14, ' ') + std::string(14, '\b') + "\f";
  EXPECT_EQ(Received(1), GetParam().prompt ? prompted : "\r\n\r\n\r\n\f");
  EXPECT_EQ(line(1)->PageLines, 1);
}

INSTANTIATE_TEST_SUITE_P(Ages, RecentPageTest,
                         ::testing::Values(RecentPage{3, true}, RecentPage{4, true}, RecentPage{5, false},
                                           RecentPage{60, false}, RecentPage{0, true},
                                           RecentPage{-30, true}));

}  // namespace
