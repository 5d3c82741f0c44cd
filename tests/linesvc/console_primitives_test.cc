/*
 * Tests the console primitives that draw on the installation's shared screen. These cover cursor
 * visibility, clearing, and positioning and writing in 1-based column and row coordinates. They
 * also cover key codes, framed popups, shadows, saving and restoring regions, and the SCRGETSTR
 * field editor. Cells are checked through the fixture's 0-based row and column reads, often
 * against a filled pattern or a snapshot, to prove that nothing outside the drawn area changed.
 * The last tests show the screen-mode semaphore and a second process drawing on the same screen.
 */
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "linesvc.h"
#include "linesvc/console_fixture.h"
#include "platform/errors.h"
#include "platform/keyboard.h"
#include "platform/sem.h"
#include "support/child_process.h"

namespace {

using consoletest::ConsoleTest;
using platform::ScreenCell;

using PrimitivesTest = ConsoleTest;

// SCRON hides the cursor and SCROFF shows it again. The fixture's SetUp calls SCROFF, so each test
// starts with the cursor visible.
TEST_F(PrimitivesTest, OnAndOffSwitchTheCursorAndTheFlag) {
  EXPECT_EQ(SCRON(), 1);
  EXPECT_TRUE(CursorHidden());
  EXPECT_EQ(SCROFF(), 1);
  EXPECT_FALSE(CursorHidden());
  EXPECT_EQ(SCRCURSOFF(), 1);
  EXPECT_TRUE(CursorHidden());
  EXPECT_EQ(SCRCURSON(), 1);
  EXPECT_FALSE(CursorHidden());
}

// Hiding only sets attr to -1; the start and end lines of the shape survive.
TEST_F(PrimitivesTest, CursorVisibilityKeepsTheShape) {
  screen().SetCursorShape({2, 5, 1, 0});
  SCRCURSOFF();
  platform::CursorShape shape = screen().GetCursorShape();
  EXPECT_EQ(shape.start, 2);
  EXPECT_EQ(shape.end, 5);
  EXPECT_EQ(shape.attr, -1);
}

// The second argument of SCRCLEAR decides visibility, as the two calls here show: 0 leaves the
// cursor hidden and 1 shows it. Either way the cursor returns to column 1, row 1.
TEST_F(PrimitivesTest, ClearFillsEveryCellAndHomesTheCursor) {
  FillPattern(0x07);
  SCRGOTOXY(40, 12);
  EXPECT_EQ(SCRCLEAR(0x1F, 0), 1);
  EXPECT_TRUE(CursorHidden());
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) ASSERT_EQ(Cell(row, col), (ScreenCell{' ', 0x1F})) << row << "," << col;
  int16_t column = 0, row = 0;
  SCRWHEREXY(&column, &row);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 1);
  SCRCLEAR(0x07, 1);
  EXPECT_FALSE(CursorHidden());
}

TEST_F(PrimitivesTest, GotoAndWhereUseOneBasedPositions) {
  // A return of 0 means success. Column 80, row 25 is the bottom-right cell, 0-based row 24 and
  // column 79.
  EXPECT_EQ(SCRGOTOXY(80, 25), 0);
  int r, c;
  screen().GetCursor(&r, &c);
  EXPECT_EQ(r, 24);
  EXPECT_EQ(c, 79);
  int16_t column = 0, row = 0;
  EXPECT_EQ(SCRWHEREXY(&column, &row), 1);
  EXPECT_EQ(column, 80);
  EXPECT_EQ(row, 25);
  // Off the screen: the system's error, and the cursor stays.
  EXPECT_NE(SCRGOTOXY(81, 1), 0);
  EXPECT_NE(SCRGOTOXY(1, 26), 0);
  SCRWHEREXY(&column, &row);
  EXPECT_EQ(column, 80);
  EXPECT_EQ(row, 25);
}

TEST_F(PrimitivesTest, WriteAtTheCursorLeavesTheCursorAfterTheText) {
  SCRGOTOXY(5, 3);
  // Both coordinates -1 write at the cursor, and only the attribute's low byte 0x1E is used. The
  // cursor then moves past the text: column 5 plus 5 characters gives column 10.
  EXPECT_EQ(SCRWRITE(-1, -1, 0x11E, "Hello"), 5);
  EXPECT_EQ(Chars(2, 4, 5), "Hello");
  for (int col = 4; col < 9; ++col) EXPECT_EQ(Cell(2, col).attr, 0x1E);  // the low byte
  int16_t column, row;
  SCRWHEREXY(&column, &row);
  EXPECT_EQ(column, 10);
  EXPECT_EQ(row, 3);
  // -1 for one coordinate only.
  EXPECT_EQ(SCRWRITE(-1, 7, 0x07, "ab"), 2);
  EXPECT_EQ(Chars(6, 9, 2), "ab");
  // The row -1 takes the cursor's row 7. The cursor ends at column 1 plus 3 characters, column 4.
  EXPECT_EQ(SCRWRITE(1, -1, 0x07, "xyz"), 3);
  EXPECT_EQ(Chars(6, 0, 3), "xyz");
  SCRWHEREXY(&column, &row);
  EXPECT_EQ(column, 4);
  EXPECT_EQ(row, 7);
  // An empty text writes nothing and returns 0.
  EXPECT_EQ(SCRWRITE(3, 4, 0x07, ""), 0);
}

TEST_F(PrimitivesTest, GetKeyReturnsTheQueuedCodes) {
  Keys({platform::kKeyF1, platform::kKeyEnter, 'a', platform::AltKey('w')});
  // Keys come back in queue order as these numeric codes.
  EXPECT_EQ(SCRGETKEY(0), 315);
  EXPECT_EQ(SCRGETKEY(0), 13);
  EXPECT_EQ(SCRGETKEY(0), 'a');
  EXPECT_EQ(SCRGETKEY(0), 273);
}

// The expected characters of one frame style, with the attribute SCRPOPUP is given and the
// attribute expected in every box cell.
struct FrameCase {
  int16_t style;
  int16_t attribute;
  std::array<uint8_t, 6> frame;  // horizontal, vertical, tl, tr, br, bl
  uint8_t attr;
};

class PopupTest : public ConsoleTest, public ::testing::WithParamInterface<FrameCase> {};

// The popup spans columns 11 to 21 and rows 6 to 10. Every box cell must hold its corner, edge or
// blank in the expected attribute, and every other cell must match the snapshot.
TEST_P(PopupTest, DrawsTheFrameAndBlankInteriorAndNothingElse) {
  const FrameCase& fc = GetParam();
  FillPattern(0x07);
  platform::ScreenSnapshot before;
  Snapshot(&before);
  EXPECT_EQ(SCRPOPUP(11, 6, 21, 10, fc.attribute, fc.style), 1);
  // 0-based box: rows 5-9, columns 10-20.
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      const bool inside = row >= 5 && row <= 9 && col >= 10 && col <= 20;
      if (!inside) {
        ASSERT_EQ(Cell(row, col), before.cells[row][col]) << row << "," << col;
        continue;
      }
      const bool top = row == 5, bottom = row == 9, left = col == 10, right = col == 20;
      uint8_t expected = ' ';
      if (top && left) expected = fc.frame[2];
      else if (top && right) expected = fc.frame[3];
      else if (bottom && right) expected = fc.frame[4];
      else if (bottom && left) expected = fc.frame[5];
      else if (top || bottom) expected = fc.frame[0];
      else if (left || right) expected = fc.frame[1];
      ASSERT_EQ(Cell(row, col), (ScreenCell{expected, fc.attr})) << row << "," << col;
    }
  }
}

// Style 0 draws a frame of blanks. Styles 7 and -1 use style 2's characters, and an attribute of
// 0x0107 keeps only its low byte 0x07.
INSTANTIATE_TEST_SUITE_P(
    Styles, PopupTest,
    ::testing::Values(FrameCase{0, 0x4F, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20}, 0x4F},
                      FrameCase{1, 0x17, {0xC4, 0xB3, 0xDA, 0xBF, 0xD9, 0xC0}, 0x17},
                      FrameCase{2, 0x70, {0xCD, 0xBA, 0xC9, 0xBB, 0xBC, 0xC8}, 0x70},
                      FrameCase{3, 0x1E, {0xC4, 0xBA, 0xD6, 0xB7, 0xBD, 0xD3}, 0x1E},
                      FrameCase{4, 0x74, {0xCD, 0xB3, 0xD5, 0xB8, 0xBE, 0xD4}, 0x74},
                      // Out of range styles draw double; attribute -1 is white on blue.
                      FrameCase{7, -1, {0xCD, 0xBA, 0xC9, 0xBB, 0xBC, 0xC8}, 0x17},
                      FrameCase{-1, 0x0107, {0xCD, 0xBA, 0xC9, 0xBB, 0xBC, 0xC8}, 0x07}));

// For the box from column 27, row 10 to column 53, row 12, the shadow covers columns 54 and 55 on
// rows 11 and 12 and columns 29 to 55 on row 13. That is 2 times 2 plus 27, or 31 cells. Only
// their attribute turns 0x07; characters stay.
TEST_F(PrimitivesTest, ShadowSetsGreyOnExactlyTheTwoStrips) {
  FillPattern(0x1F);
  platform::ScreenSnapshot before;
  Snapshot(&before);
  EXPECT_EQ(SCRSHADOW(27, 10, 53, 12), 1);
  int shaded = 0;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      // 1-based: columns 54-55 on rows 11-12, columns 29-55 on row 13.
      const int r = row + 1, c = col + 1;
      const bool strip = ((c == 54 || c == 55) && (r == 11 || r == 12)) || (r == 13 && c >= 29 && c <= 55);
      ASSERT_EQ(Cell(row, col).ch, before.cells[row][col].ch);
      ASSERT_EQ(Cell(row, col).attr, strip ? 0x07 : 0x1F) << r << "," << c;
      shaded += strip;
    }
  }
  EXPECT_EQ(shaded, 2 * 2 + 27);
}

// Columns 10 to 30 and rows 5 to 8 make 21 times 4, or 84 cells, stored row by row as character
// and attribute pairs in 168 bytes. The buffer's 4 extra bytes of 0xEE catch any overrun.
TEST_F(PrimitivesTest, SavedRegionIsRowsOfCellPairsAndRestoresExactly) {
  FillPattern(0x13);
  screen().FillCells(4, 9, ScreenCell{0xDB, 0x4E}, 1);  // (10, 5) 1-based
  std::vector<uint8_t> buffer(21 * 4 * 2 + 4, 0xEE);
  EXPECT_EQ(SCRSAVEREGION(buffer.data(), 10, 5, 30, 8), 1);
  EXPECT_EQ(buffer[0], 0xDB);
  EXPECT_EQ(buffer[1], 0x4E);
  // Row 2 of the region starts 21 cells later: (10, 6) 1-based.
  EXPECT_EQ(buffer[21 * 2], Cell(5, 9).ch);
  EXPECT_EQ(buffer[21 * 2 + 1], 0x13);
  EXPECT_EQ(buffer[21 * 4 * 2], 0xEE);  // nothing written past the region
  platform::ScreenSnapshot before;
  Snapshot(&before);
  SCRCLEAR(0x00, 0);
  // After the clear, restoring brings back exactly the saved cells. Everything outside the region
  // keeps the clear's blank with attribute 0.
  EXPECT_EQ(SCRRESTOREREGION(buffer.data(), 10, 5, 30, 8), 1);
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) {
      const bool inside = row >= 4 && row <= 7 && col >= 9 && col <= 29;
      ASSERT_EQ(Cell(row, col), inside ? before.cells[row][col] : (ScreenCell{' ', 0x00}));
    }
}

// Reads a field at (10, 5), 1-based, after queuing `keys`.
struct Field {
  int16_t result;
  int16_t position;
  std::string text;
};

class GetStrTest : public ConsoleTest {
 protected:
  // The buffer is zeroed before the initial text is copied, so the result is always terminated.
  // Callers must keep max_length and initial within its 16 bytes.
  Field Read(std::initializer_list<int> keys, int16_t max_length, char* mode, int16_t position = 0,
             const char* initial = "") {
    Keys(keys);
    SCRGOTOXY(10, 5);
    std::memset(buffer_, 0, sizeof buffer_);
    std::strcpy(buffer_, initial);
    const int16_t result = SCRGETSTR(0, buffer_, max_length, 0x4F, mode, &position);
    return {result, position, buffer_};
  }
  char buffer_[16];
};

// Mode N rejects 'x' and 'A'. The early backspace has nothing to delete, and '3' finds the
// two-character field full. F1 is ignored and Enter ends the read, consuming every queued key. The
// cell after the text keeps its attribute 0x07, since the field paints only typed characters.
TEST_F(GetStrTest, DigitsFieldOfTwo) {
  char mode[] = "n";
  const Field f = Read({'x', platform::kKeyBackspace, '1', 'A', '2', '3', platform::kKeyF1, platform::kKeyEnter},
                       2, mode);
  EXPECT_EQ(f.result, 13);
  EXPECT_EQ(f.text, "12");
  EXPECT_EQ(f.position, 3);
  EXPECT_STREQ(mode, "N");  // upper-cased in place
  EXPECT_EQ(Cell(4, 9), (ScreenCell{'1', 0x4F}));
  EXPECT_EQ(Cell(4, 10), (ScreenCell{'2', 0x4F}));
  EXPECT_EQ(Cell(4, 11).attr, 0x07);  // untouched
  EXPECT_EQ(platform::ConsoleKeysQueued(), 0);
}

TEST_F(GetStrTest, BackspaceOnAnEmptyFieldShowsNothingAndStaysAtZero) {
  char mode[] = "N";
  platform::ScreenSnapshot before;
  Snapshot(&before);
  // Escape ends the read with 27, and the backspace on the empty field draws nothing, so the whole
  // screen matches the snapshot.
  const Field f = Read({platform::kKeyBackspace, platform::kKeyEscape}, 2, mode);
  EXPECT_EQ(f.result, 27);
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.position, 1);
  platform::ScreenSnapshot after;
  Snapshot(&after);
  EXPECT_TRUE(consoletest::SameCells(before, after));
}

TEST_F(GetStrTest, BackspaceBlanksTheLastCharacter) {
  char mode[] = "";
  const Field f = Read({'a', 'b', 'c', platform::kKeyBackspace, platform::kKeyEnter}, 5, mode);
  EXPECT_EQ(f.result, 13);
  EXPECT_EQ(f.text, "ab");
  EXPECT_EQ(f.position, 3);
  // The deleted 'c' becomes a blank that keeps the field's attribute 0x4F.
  EXPECT_EQ(Chars(4, 9, 3), "ab ");
  EXPECT_EQ(Cell(4, 11).attr, 0x4F);
}

TEST_F(GetStrTest, CompletesByItselfWhenFullWithC) {
  char mode[] = "ac";
  // A allows letters only, so '5' is skipped. C ends the read with result 0 as soon as 3
  // characters are in, before 'w' is taken.
  const Field f = Read({'x', '5', 'y', 'z', 'w'}, 3, mode);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.text, "xyz");
  EXPECT_EQ(f.position, 3);
  EXPECT_STREQ(mode, "AC");
  EXPECT_EQ(platform::ConsoleKeysQueued(), 1);  // 'w' was never read
}

TEST_F(GetStrTest, AcceptedRangesFollowTheMode) {
  struct Case {
    const char* mode;
    int key;
    bool taken;
  };
  // A takes letters and '[' but not '@', '{' or digits, and N takes only '0' to '9'. With no mode
  // letter, ' ' to 'z' are taken, but '{', 31, 200 and the arrow key are not. NA takes letters.
  const Case cases[] = {
      {"A", 'A', true}, {"A", 'z', true}, {"A", '[', true}, {"A", '@', false}, {"A", '{', false},
      {"A", '1', false}, {"N", '0', true}, {"N", '9', true}, {"N", '/', false}, {"N", ':', false},
      {"", ' ', true}, {"", 'z', true}, {"", '{', false}, {"", 31, false}, {"", 200, false},
      {"", platform::kKeyUp, false}, {"NA", 'q', true},
  };
  for (const Case& c : cases) {
    char mode[4];
    std::strcpy(mode, c.mode);
    const Field f = Read({c.key, platform::kKeyEnter}, 4, mode);
    EXPECT_EQ(f.text.size(), c.taken ? 1u : 0u) << c.mode << " " << c.key;
  }
}

TEST_F(GetStrTest, ContinuesAfterTextAlreadyInTheBuffer) {
  char mode[] = "";
  // Position 2 with "ab" already in the buffer makes typing continue after that text. The whole
  // text shows from column 10.
  const Field f = Read({'c', platform::kKeyEnter}, 5, mode, 2, "ab");
  EXPECT_EQ(f.text, "abc");
  EXPECT_EQ(f.position, 4);
  EXPECT_EQ(Chars(4, 9, 3), "abc");
}

TEST_F(PrimitivesTest, ScreenModeHoldsAndReleasesTheSemaphore) {
  Sem32* sem = &inst_.Gis()->ConsoleSem;
  // Mode 1 sets the console semaphore and mode 0 clears it.
  EXPECT_EQ(SCRSCREENMODE(1, sem), 1);
  EXPECT_TRUE(platform::SemIsSet(sem));
  EXPECT_EQ(SCRSCREENMODE(0, sem), 1);
  EXPECT_FALSE(platform::SemIsSet(sem));
}

// Another process draws on the same screen through its own console.
CHILD_ROLE(draw_popup) {
  install::Installation inst;
  if (inst.Attach(testsupport::kTestInstallation) != platform::kNoError) return 2;
  // Draws a style 1 popup from column 1, row 1 to column 10, row 3, then writes inside it; exit
  // code 3 flags a short write.
  SCRPOPUP(1, 1, 10, 3, 0x4E, 1);
  return SCRWRITE(3, 2, 0x4F, "door") == 4 ? 0 : 3;
}

TEST_F(PrimitivesTest, AnotherProcessDrawsOnTheSharedScreen) {
  EXPECT_EQ(testsupport::WaitChild(testsupport::SpawnChild("draw_popup")), 0);
  // The child's top-left corner at (0, 0) and bottom-right at (2, 9) show in this process's cells,
  // and "door" sits at 0-based row 1, column 2 with its own attribute.
  EXPECT_EQ(Cell(0, 0), (ScreenCell{0xDA, 0x4E}));
  EXPECT_EQ(Cell(2, 9), (ScreenCell{0xD9, 0x4E}));
  EXPECT_EQ(Chars(1, 2, 4), "door");
  EXPECT_EQ(Cell(1, 2).attr, 0x4F);
}

}  // namespace
