/*
 * Drives platform::Screen's teletype writer and checks the resulting ScreenState: each cell's
 * character and attribute, the zero-based cursor row and column, and the bell count. The fixture
 * resets the state with ScreenInitialize before each test, and the Screen writes into that same
 * state, so the helpers read exactly what the writes produced. The cases cover control bytes,
 * wrapping and scrolling, SGR renditions turned into PC text attributes, cursor movement and erase
 * sequences, and sequences split across writes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace {

using platform::ScreenCell;
using platform::ScreenState;

class TeletypeTest : public ::testing::Test {
 protected:
  // state_ already exists because it is declared before screen_; SetUp only resets its contents.
  void SetUp() override { platform::ScreenInitialize(state_.get()); }

  void Write(std::string_view bytes) {
    // Passing the data as raw bytes keeps values above 0x7F intact as glyph bytes.
    screen_.WriteTeletype(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // The characters of a row, trailing blanks removed.
  std::string Row(int row) const {
    std::string s;
    for (const ScreenCell& c : state_->cells[row]) s += static_cast<char>(c.ch);
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
    // empty.
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  uint8_t Attr(int row, int col) const { return state_->cells[row][col].attr; }
  uint8_t Char(int row, int col) const { return state_->cells[row][col].ch; }
  void ExpectCursor(int row, int col) const {
    EXPECT_EQ(state_->row, row);
    EXPECT_EQ(state_->col, col);
  }

  // Members initialize in declaration order, so this must stay above screen_, which takes the
  // pointer.
  std::unique_ptr<ScreenState> state_ = std::make_unique<ScreenState>();
  platform::Screen screen_{state_.get()};
};

TEST_F(TeletypeTest, FreshScreenIsBlankLightGreyOnBlack) {
  for (int r = 0; r < platform::kScreenRows; ++r)
    for (int c = 0; c < platform::kScreenColumns; ++c) ASSERT_EQ(state_->cells[r][c], (ScreenCell{' ', 0x07}));
  ExpectCursor(0, 0);
  EXPECT_EQ(screen_.GetCursorShape().attr, 0);
}

TEST_F(TeletypeTest, CarriageReturnAndLineFeedAreSeparateMoves) {
  Write("Hello\r\nWorld\nab\rX");
  EXPECT_EQ(Row(0), "Hello");
  EXPECT_EQ(Row(1), "World");
  // Trace: after "World" the cursor is at (1,5). LF moves it to (2,5), "ab" fills columns 5 and 6,
  // CR returns to column 0, and X lands there.
  EXPECT_EQ(Row(2), "X    ab");  // LF keeps the column, CR returns to column 1
  ExpectCursor(2, 1);
}

TEST_F(TeletypeTest, BackspaceMovesWithoutErasingAndStopsAtColumnOne) {
  Write("abc\b\bX");
  EXPECT_EQ(Row(0), "aXc");
  ExpectCursor(0, 2);
  // At column 0 the two backspaces do not move, so Y overwrites 'a'.
  Write("\r\b\bY");
  EXPECT_EQ(Row(0), "YXc");
}

TEST_F(TeletypeTest, TabGoesToTheNextMultipleOfEight) {
  // 'a' is at column 0 and the tab jumps to 8; after 'b' the cursor is at 9, and the next tab
  // jumps to 16.
  Write("a\tb\tc");
  EXPECT_EQ(Char(0, 8), 'b');
  EXPECT_EQ(Char(0, 16), 'c');
  EXPECT_EQ(Char(0, 1), ' ');
}

TEST_F(TeletypeTest, BellSoundsWithoutTouchingTheScreen) {
  Write("a\a\ab");
  EXPECT_EQ(Row(0), "ab");
  EXPECT_EQ(state_->bells, 2u);
}

TEST_F(TeletypeTest, LastColumnWrapsAtOnce) {
  Write(std::string(80, 'x'));
  // The 80th character moves the cursor to the next row at once, instead of parking it at column
  // 79.
  ExpectCursor(1, 0);
  Write("y");
  EXPECT_EQ(Row(0), std::string(80, 'x'));
  EXPECT_EQ(Row(1), "y");
}

TEST_F(TeletypeTest, LineFeedOnTheBottomRowScrollsInTheCurrentAttribute) {
  for (int i = 0; i < 25; ++i) Write("line" + std::to_string(i) + (i < 24 ? "\r\n" : ""));
  EXPECT_EQ(Row(0), "line0");
  EXPECT_EQ(Row(24), "line24");
  // SGR 44 sets a blue background, and the new bottom row is blanked in that current attribute.
  Write("\x1b[44m\r\n");
  EXPECT_EQ(Row(0), "line1");
  EXPECT_EQ(Row(23), "line24");
  EXPECT_EQ(Row(24), "");
  // The high nibble holds the background (1, blue) and the low nibble the foreground (7, light
  // grey).
  EXPECT_EQ(Attr(24, 0), 0x17);
  ExpectCursor(24, 0);
}

TEST_F(TeletypeTest, EveryOtherByteIsItsGlyph) {
  // Every byte that is not one of the handled controls is stored as a glyph and advances the
  // cursor.
  Write("\x0c\x1a\x01\x80\x9b\xb3\xff");  // no C1 controls: 0x9B is a glyph too
  const uint8_t expected[] = {0x0c, 0x1a, 0x01, 0x80, 0x9b, 0xb3, 0xff};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Char(0, i), expected[i]) << i;
  ExpectCursor(0, 7);
}

TEST_F(TeletypeTest, EscapeNotFollowedByBracketIsShown) {
  Write("\x1bx");
  EXPECT_EQ(Char(0, 0), 0x1b);
  EXPECT_EQ(Char(0, 1), 'x');
}

// Renditions: each sequence from the fresh attribute, and the attribute of
// the character written after it.
struct Rendition {
  const char* sequence;
  uint8_t attr;
};

// Skips the raw ESC byte so test names print readably.
void PrintTo(const Rendition& r, std::ostream* os) { *os << "ESC" << (r.sequence + 1); }

class RenditionTest : public TeletypeTest, public ::testing::WithParamInterface<Rendition> {};

TEST_P(RenditionTest, SetsTheAttributeOfWrittenCharacters) {
  Write(GetParam().sequence);
  Write("Q");
  EXPECT_EQ(Attr(0, 0), GetParam().attr) << GetParam().sequence + 1;
  EXPECT_EQ(Char(0, 0), 'Q');
}

// Attribute layout is bit 7 blink, bits 4-6 background, bit 3 bright, bits 0-2 foreground, with
// ANSI colour order mapped to PC order. Example: "5;31;42" gives blink 0x80 + green background
// 0x20 + red foreground 0x04 = 0xA4. 39 and 49 reset only the foreground or background, and 8
// copies the background into the foreground (0x11).
INSTANTIATE_TEST_SUITE_P(
    Sgr, RenditionTest,
    ::testing::Values(Rendition{"\x1b[1;37m", 0x0F}, Rendition{"\x1b[0;36m", 0x03},
                      Rendition{"\x1b[0;32m", 0x02}, Rendition{"\x1b[1;31m", 0x0C},
                      Rendition{"\x1b[1;33m", 0x0E}, Rendition{"\x1b[0;34m", 0x01},
                      Rendition{"\x1b[44;1;37m", 0x1F}, Rendition{"\x1b[0;0m", 0x07},
                      Rendition{"\x1b[1;37m\x1b[m", 0x07}, Rendition{"\x1b[5;31;42m", 0xA4},
                      Rendition{"\x1b[7m", 0x70}, Rendition{"\x1b[1;32m\x1b[22m", 0x02},
                      Rendition{"\x1b[45;33m\x1b[39m", 0x57}, Rendition{"\x1b[45;33m\x1b[49m", 0x06},
                      Rendition{"\x1b[93m", 0x0E}, Rendition{"\x1b[44m\x1b[8m", 0x11},
                      // an empty parameter counts as 0, as on a caller's terminal
                      Rendition{"\x1b[44;m", 0x07}));

// Parameters are one-based row then column; 0 or a missing value acts as 1, and values past the
// screen clamp to (24,79).
TEST_F(TeletypeTest, CursorPositionIsRowThenColumnAndClamped) {
  Write("\x1b[5;10HA");
  EXPECT_EQ(Char(4, 9), 'A');
  Write("\x1b[HB");
  EXPECT_EQ(Char(0, 0), 'B');
  Write("\x1b[99;99f");
  ExpectCursor(24, 79);
  Write("\x1b[0;0H");
  ExpectCursor(0, 0);
}

TEST_F(TeletypeTest, CursorMovesStopAtTheEdges) {
  Write("\x1b[10;10H\x1b[3A");
  // "10;10H" places the cursor at (9,9), and three rows up gives row 6.
  ExpectCursor(6, 9);
  Write("\x1b[B");
  ExpectCursor(7, 9);
  Write("\x1b[5C\x1b[2D");
  // Five right from column 9 gives 14, and two left gives 12.
  ExpectCursor(7, 12);
  Write("\x1b[40A\x1b[99D");
  ExpectCursor(0, 0);
  Write("\x1b[40B\x1b[99C");
  ExpectCursor(24, 79);
}

TEST_F(TeletypeTest, EraseDisplayAndLine) {
  Write("aaaa\r\nbbbb\r\ncccc");
  // Cursor at (1,2); K erases from the cursor to the end of the line, leaving "bb".
  Write("\x1b[2;3H\x1b[K");
  EXPECT_EQ(Row(1), "bb");
  // 1K erases from the line start through the cursor, which removes the remaining "bb".
  Write("\x1b[1K");
  EXPECT_EQ(Row(1), "");
  // J erases from the cursor to the end of the screen, cutting row 0 after "aa" and clearing every
  // row below it.
  Write("\x1b[1;3H\x1b[J");
  EXPECT_EQ(Row(0), "aa");
  EXPECT_EQ(Row(2), "");
  // 2J fills the whole screen with the current attribute (red background, 0x47) and homes the
  // cursor.
  Write("\x1b[41m\x1b[2J");
  EXPECT_EQ(Row(0), "");
  EXPECT_EQ(Attr(12, 40), 0x47);
  ExpectCursor(0, 0);
}

TEST_F(TeletypeTest, SaveAndRestoreCursor) {
  // s saves (2,3), x is written on row 19, and u restores the cursor so y lands at (2,3).
  Write("\x1b[3;4H\x1b[s\x1b[20;1Hx\x1b[uy");
  EXPECT_EQ(Char(2, 3), 'y');
}

TEST_F(TeletypeTest, SequenceSplitOverWritesContinues) {
  // The parser state lives in the Screen between Write calls, so the sequence completes across the
  // pieces.
  for (const char* piece : {"\x1b", "[1", ";3", "7mX"}) Write(piece);
  EXPECT_EQ(Row(0), "X");
  EXPECT_EQ(Attr(0, 0), 0x0F);
}

TEST_F(TeletypeTest, UnknownAndRunawaySequencesAreSwallowed) {
  // Private markers and unknown final bytes are consumed with no output and no attribute change.
  Write("\x1b[=7h\x1b[?25l\x1b[2zA");
  // The overlong parameter run is discarded whole; the attribute stays at 0x07.
  Write("\x1b[" + std::string(60, '1') + "mB");
  EXPECT_EQ(Row(0), "AB");
  EXPECT_EQ(Attr(0, 1), 0x07);
}

TEST_F(TeletypeTest, ControlInsideASequenceAbandonsIt) {
  // The CR ends the unfinished sequence and is still acted on, as is the LF that follows.
  Write("\x1b[1\r\nZ");
  EXPECT_EQ(Row(1), "Z");
  EXPECT_EQ(Attr(1, 0), 0x07);
}

TEST_F(TeletypeTest, ShortAnsiScreen) {
  Write(
      "\x1b[2J\x1b[1;1H\x1b[44;1;37m Main Menu \x1b[0m\r\n"
      "\x1b[0;36m[\x1b[1;33mM\x1b[0;36m]essages\r\n"
      "\x1b[5;20H\x1b[1;31mBye\x1b[0;37m");
  EXPECT_EQ(Row(0), " Main Menu");
  for (int c = 0; c < 11; ++c) EXPECT_EQ(Attr(0, c), 0x1F) << c;
  EXPECT_EQ(Attr(0, 11), 0x07);
  EXPECT_EQ(Row(1), "[M]essages");
  EXPECT_EQ(Attr(1, 0), 0x03);
  EXPECT_EQ(Attr(1, 1), 0x0E);
  EXPECT_EQ(Attr(1, 2), 0x03);
  EXPECT_EQ(Attr(1, 9), 0x03);
  EXPECT_EQ(Row(4), std::string(19, ' ') + "Bye");
  EXPECT_EQ(Attr(4, 19), 0x0C);
  ExpectCursor(4, 22);
  // tty.attr is the attribute for the next character written, left at 0x07 by the closing "0;37m".
  EXPECT_EQ(state_->tty.attr, 0x07);
}

}  // namespace
