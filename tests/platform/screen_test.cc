/*
 * Tests the 80 by 25 screen that an installation keeps in a shared segment. platform::Screen is a
 * thin view over that shared state, so writes made through one view, or from another process that
 * attached the installation, show in inst_.Screen()->cells. The tests cover wrapping and clipping
 * of cell runs, refusing starts off the screen, rectangle scrolls, the cursor, and a change
 * counter that a renderer waits on. They also check that a lock left by a dead process does not
 * block later writes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "installation/installation.h"
#include "platform/errors.h"
#include "platform/screen.h"
#include "platform/shm.h"
#include "support/child_process.h"
#include "support/test_installation.h"

namespace {

using platform::ScreenCell;
using testsupport::InstallationTest;
using testsupport::kTestInstallation;

// Views the text's bytes, without copying, as the byte spans the screen calls take.
std::span<const uint8_t> Bytes(std::string_view s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

class ScreenTest : public InstallationTest {
 protected:
  // A fresh view over the shared state on each call; the views keep no state of their own, since
  // results are always read back from the shared cells.
  platform::Screen screen() { return platform::Screen(inst_.Screen()); }
  // Only the characters of the 80 cells in the row, with the attributes dropped.
  std::string Row(int row) {
    std::string s;
    for (const ScreenCell& c : inst_.Screen()->cells[row]) s += static_cast<char>(c.ch);
    return s;
  }
};

TEST_F(ScreenTest, InstallationCreatesItsScreen) {
  ASSERT_NE(inst_.Screen(), nullptr);
  EXPECT_EQ(install::InstallationScreen(kTestInstallation), inst_.Screen());
  EXPECT_EQ(inst_.Screen(),
            install::SegmentAddress(kTestInstallation, install::kSegScreen));
  EXPECT_EQ(install::SegmentName(kTestInstallation, install::kSegScreen), "\\SHAREMEM\\SCREEN07.BBS");
  // A new screen is blank.
  EXPECT_EQ(Row(0), std::string(80, ' '));
}

// ScreenHolding finds the screen from any address inside an attached installation window, either a
// line block or its Gis record.
TEST_F(ScreenTest, LineBlocksFindTheScreenThroughTheirGisRecord) {
  EXPECT_EQ(install::ScreenHolding(inst_.Block(2)->Gis.get()), inst_.Screen());
  EXPECT_EQ(install::ScreenHolding(inst_.Block(0)), inst_.Screen());
  // Outside every installation window, or a window not attached here.
  int local = 0;
  EXPECT_EQ(install::ScreenHolding(&local), nullptr);
  EXPECT_EQ(install::ScreenHolding(install::SegmentAddress(kTestInstallation + 1, 2)), nullptr);
  EXPECT_EQ(install::ScreenHolding(nullptr), nullptr);
}

TEST_F(ScreenTest, ClosingTheInstallationForgetsTheScreen) {
  inst_.Close();
  EXPECT_EQ(install::InstallationScreen(kTestInstallation), nullptr);
}

TEST_F(ScreenTest, CellRunsContinueOnTheNextRowAndStopAtTheEnd) {
  const std::vector<ScreenCell> cells(5, ScreenCell{'#', 0x1E});
  // Five cells from column 78: two fill row 0 and three carry on at the start of row 1.
  ASSERT_EQ(screen().WriteCells(0, 78, cells), 0);
  EXPECT_EQ(Row(0).substr(78), "##");
  EXPECT_EQ(Row(1).substr(0, 4), "### ");
  // At the last row only columns 77 to 79 exist, so "def" is dropped and the call still returns 0.
  ASSERT_EQ(screen().WriteChars(24, 77, Bytes("abcdef"), 0x70), 0);
  EXPECT_EQ(Row(24).substr(77), "abc");

  std::vector<ScreenCell> out(10);
  size_t read = 0;
  // Asking for 10 cells from column 76 yields 4, columns 76 to 79. Column 76 was never written and
  // holds the blank cell with attribute 0x07.
  ASSERT_EQ(screen().ReadCells(24, 76, out, &read), 0);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(out[1], (ScreenCell{'a', 0x70}));
  EXPECT_EQ(out[0], (ScreenCell{' ', 0x07}));
}

TEST_F(ScreenTest, CharactersOnlyAndAttributesOnly) {
  // The fill sets ten cells in one go; then only the characters of two cells, and only the
  // attributes of two others, are changed.
  screen().FillCells(3, 0, ScreenCell{'.', 0x1F}, 10);
  screen().WriteCharsOnly(3, 2, Bytes("xy"));
  screen().FillAttr(3, 5, 0x4E, 2);
  std::vector<ScreenCell> out(10);
  screen().ReadCells(3, 0, out);
  EXPECT_EQ(out[2], (ScreenCell{'x', 0x1F}));
  EXPECT_EQ(out[5], (ScreenCell{'.', 0x4E}));
  EXPECT_EQ(out[7], (ScreenCell{'.', 0x1F}));
}

TEST_F(ScreenTest, StartsOffTheScreenAreRefused) {
  const ScreenCell c{'x', 7};
  // Row 25 and column 80 are one past the last valid start, and each has its own error code.
  EXPECT_EQ(screen().FillCells(25, 0, c, 1), platform::kErrVioRow);
  EXPECT_EQ(screen().FillCells(0, 80, c, 1), platform::kErrVioCol);
  EXPECT_EQ(screen().SetCursor(-1, 0), platform::kErrVioRow);
  EXPECT_EQ(screen().SetCursor(0, 80), platform::kErrVioCol);
  EXPECT_EQ(screen().ScrollUp(30, 0, 40, 10, 1, c), platform::kErrVioRow);
}

TEST_F(ScreenTest, ScrollingARectangle) {
  for (int r = 0; r < 4; ++r) screen().FillCells(r, 0, ScreenCell{static_cast<uint8_t>('a' + r), 7}, 80);
  const ScreenCell fill{' ', 0x17};
  // Rows 0 to 3, columns 10 to 19 move up one: row 0 gets row 1's 'b's there, while columns 8, 9,
  // 20 and 21 keep 'a'. Row 3's part of the rectangle is filled with blanks.
  ASSERT_EQ(screen().ScrollUp(0, 10, 3, 19, 1, fill), 0);
  EXPECT_EQ(Row(0).substr(8, 14), "aabbbbbbbbbbaa");
  EXPECT_EQ(Row(3).substr(8, 14), "dd          dd");
  // Columns 0 and 1 move down two, so row 2 gets row 0's 'a's while column 2 keeps 'c'. Row 0 is
  // blanked in those columns.
  ASSERT_EQ(screen().ScrollDown(0, 0, 3, 1, 2, fill), 0);
  EXPECT_EQ(Row(2).substr(0, 3), "aac");
  EXPECT_EQ(Row(0).substr(0, 3), "  a");
  // A line count of -1 clears the whole rectangle; an oversize one is clipped.
  ASSERT_EQ(screen().ScrollUp(0, 0, 99, 199, -1, ScreenCell{' ', 0x07}), 0);
  for (int r = 0; r < platform::kScreenRows; ++r) ASSERT_EQ(Row(r), std::string(80, ' '));
}

TEST_F(ScreenTest, CursorPositionAndShape) {
  ASSERT_EQ(screen().SetCursor(12, 40), 0);
  int row = -1, col = -1;
  screen().GetCursor(&row, &col);
  EXPECT_EQ(row, 12);
  EXPECT_EQ(col, 40);
  platform::CursorShape shape = screen().GetCursorShape();
  // The attribute -1 is stored and read back unchanged.
  shape.attr = -1;
  screen().SetCursorShape(shape);
  EXPECT_EQ(screen().GetCursorShape().attr, -1);
  // Teletype text starts at the cursor set above, row 12, column 40.
  screen().WriteTeletype(Bytes("hi"));
  EXPECT_EQ(Row(12).substr(40, 2), "hi");
}

TEST_F(ScreenTest, EveryWriteBumpsTheChangeCounter) {
  // One teletype write and one cursor move raise the counter by exactly 2.
  const uint32_t before = screen().Changes();
  screen().WriteTeletype(Bytes("x"));
  screen().SetCursor(1, 1);
  EXPECT_EQ(screen().Changes(), before + 2);
  // A zero timeout returns at once: true when the counter differs from the value given, false when
  // it still equals it.
  EXPECT_TRUE(screen().WaitForChange(before, 0));
  EXPECT_FALSE(screen().WaitForChange(before + 2, 0));
  platform::ScreenSnapshot snap;
  screen().Snapshot(&snap);
  EXPECT_EQ(snap.changes, before + 2);
  EXPECT_EQ(snap.cells[0][0].ch, 'x');
  EXPECT_EQ(snap.row, 1);
}

// A process that attaches the installation writes to the same screen.
CHILD_ROLE(screen_writer) {
  // The child reaches the screen through line block 1's Gis pointer, as a line process would.
  install::Installation inst;
  if (inst.Attach(std::atoi(args.at(0).c_str())) != platform::kNoError) return 2;
  platform::ScreenState* s = install::ScreenHolding(inst.Block(1)->Gis.get());
  if (s == nullptr) return 3;
  // ESC[3;5H is row 3, column 5 counted from 1, which is cells[2][4]. The test then expects
  // attribute 0x0E there.
  const std::string_view text = "\x1b[3;5H\x1b[1;33mfrom the child";
  platform::Screen(s).WriteTeletype(Bytes(text));
  return 0;
}

TEST_F(ScreenTest, AnotherProcessWritesAndTheRendererWakes) {
  const uint32_t seen = screen().Changes();
  const pid_t child = testsupport::SpawnChild("screen_writer", {std::to_string(kTestInstallation)});
  EXPECT_TRUE(screen().WaitForChange(seen, 30000));
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  EXPECT_EQ(Row(2).substr(4, 14), "from the child");
  EXPECT_EQ(inst_.Screen()->cells[2][4].attr, 0x0E);
}

// A process that dies while holding the screen's lock does not stop the
// others.
CHILD_ROLE(screen_lock_holder) {
  install::Installation inst;
  if (inst.Attach(std::atoi(args.at(0).c_str())) != platform::kNoError) return 2;
  // The lock is taken and the process exits without unlocking it.
  pthread_mutex_lock(&inst.Screen()->mutex);
  _exit(0);
}

TEST_F(ScreenTest, LockOfADeadProcessIsTakenOver) {
  const pid_t child = testsupport::SpawnChild("screen_lock_holder", {std::to_string(kTestInstallation)});
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  // This write needs the screen's lock, so it would hang if the lock of the dead child were not
  // recovered.
  screen().WriteTeletype(Bytes("still"));
  EXPECT_EQ(Row(0).substr(0, 5), "still");
  screen().WriteTeletype(Bytes(" works"));
  EXPECT_EQ(Row(0).substr(0, 11), "still works");
}

}  // namespace
