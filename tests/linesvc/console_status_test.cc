/*
 * Tests the status console by drawing it into a captured screen and comparing each cell's
 * character and attribute with what the code should put there. The fixture's SetUp calls SCRINIT
 * first, so every test starts from the full layout with the screen on. The console's shared state
 * is checked directly through linesvc::ScreenOn, linesvc::ScreenDirty and linesvc::StatusLock.
 * Blocking dialogues run on a Dialogue thread, while the test polls the screen and feeds keys
 * through the console key queue. A spawned child process shows that this state belongs to each
 * process.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "linesvc.h"
#include "linesvc/console/console.h"
#include "linesvc/console_fixture.h"
#include "platform/errors.h"
#include "platform/keyboard.h"
#include "platform/sem.h"
#include "support/child_process.h"

namespace {

using consoletest::ConsoleTest;
using platform::ScreenCell;

// Builds a run of n copies of one byte, for borders and dot-filled slots; for example,
// Repeat(0xFA, 12) is an empty twelve-cell name slot.
std::string Repeat(uint8_t ch, int n) { return std::string(static_cast<size_t>(n), static_cast<char>(ch)); }

class StatusTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // ASSERT stops the test if SCRINIT fails, so no test body runs against a half-drawn screen.
    ASSERT_EQ(SCRINIT(inst_.Gis()), 0);
  }
  // Checks a run of cells: characters and one attribute.
  void ExpectRun(int row, int col, const std::string& chars, uint8_t attr) const {
    // Characters are compared as one string and attributes cell by cell, and the row and column in
    // each message point to the run that failed.
    EXPECT_EQ(Chars(row, col, static_cast<int>(chars.size())), chars) << "row " << row << " col " << col;
    for (size_t i = 0; i < chars.size(); ++i)
      EXPECT_EQ(Cell(row, col + static_cast<int>(i)).attr, attr)
          << "row " << row << " col " << col + static_cast<int>(i);
  }
};

// The status screen after SCRINIT, 0-based, against the layout.
struct LayoutRun {
  int row, col;
  std::string chars;
  uint8_t attr;
};

TEST_F(StatusTest, InitDrawsTheLayout) {
  const std::string title = "Vantrel/2 Bulletin Board System Version 0.9a";
  const std::string row16 = "\xC6\xCD\xD1" + Repeat(0xCD, 53) + "\xD1" + Repeat(0xCD, 22) + "\xB5";
  const std::string row22 = "\xC3\xC4\xC1" + Repeat(0xC4, 53) + "\xC1" + Repeat(0xC4, 22) + "\xB4";
  const std::vector<LayoutRun> runs = {
      {0, 0, title, 0x0B},
      {1, 0, "\xDA" + Repeat(0xC4, 78) + "\xBF", 0x17},
      {2, 0, "\xB3 ", 0x17},
      {2, 2, "# Username", 0x1F},
      {2, 42, "# Username", 0x1F},
      {2, 17, "Line Status", 0x1F},
      {2, 57, "Line Status", 0x1F},
      {2, 79, "\xB3", 0x17},
      {3, 0, "\xC3" + Repeat(0xC4, 78) + "\xB4", 0x17},
      {16, 0, row16, 0x17},
      {22, 0, row22, 0x17},
      {23, 0, "\xB3", 0x17},
      {23, 79, "\xB3", 0x17},
      {24, 0, "\xC0" + Repeat(0xC4, 78) + "\xD9", 0x17},
      {4, 0, "\xB3", 0x17},
      {15, 79, "\xB3", 0x17},
      // Table area: blank black between and around the slots.
      {4, 3, " ", 0x00},
      {4, 16, " ", 0x00},
      {4, 38, "   ", 0x00},
      {15, 78, " ", 0x00},
      // Line numbers and empty slots.
      {4, 1, " 1", 0x03},
      {4, 4, Repeat(0xFA, 12), 0x02},
      {4, 17, Repeat(0xFA, 21), 0x02},
      {5, 1, " 2", 0x03},
      {5, 17, Repeat(0xFA, 21), 0x02},
      {6, 1, " 3", 0x07},
      {6, 4, Repeat(0xFA, 12), 0x07},
      {15, 1, "12", 0x07},
      {4, 41, "13", 0x07},
      {4, 44, Repeat(0xFA, 12), 0x07},
      {4, 57, Repeat(0xFA, 21), 0x07},
      {15, 41, "24", 0x07},
      {15, 57, Repeat(0xFA, 21), 0x07},
      // Message area with its label and the legend.
      {17, 0, "\xB3" "A\xB3", 0x17},
      {18, 1, "U\xB3", 0x17},
      {19, 1, "D\xB3", 0x17},
      {20, 1, "I\xB3", 0x17},
      {21, 1, "T\xB3", 0x17},
      {17, 3, std::string(53, ' '), 0x1F},
      {21, 3, std::string(53, ' '), 0x1F},
      {17, 56, "\xB3", 0x17},
      {21, 56, "\xB3", 0x17},
      {17, 58, "ALT-W:", 0x1F},
      {18, 58, "ALT-C:", 0x1F},
      {19, 58, "ALT-A:", 0x1F},
      {20, 58, "ALT-Q:", 0x1F},
      {21, 58, "F1   :", 0x1F},
      {17, 65, "SysOp Watch  ", 0x1E},
      {18, 65, "SysOp Chat   ", 0x1E},
      {19, 65, "SysOp In/Out ", 0x1E},
      {20, 65, "Quit to OS/2 ", 0x1E},
      {21, 65, "List Cmds    ", 0x1E},
      {21, 78, " \xB3", 0x17},
      // Counters.
      {23, 2, "Logins: ", 0x1F},
      {23, 10, "0    ", 0x1E},
      {23, 21, "Pages: ", 0x1F},
      {23, 28, "0    ", 0x1E},
      {23, 40, "Online: ", 0x1F},
      {23, 48, "0  ", 0x1E},
      {23, 51, " ", 0x17},
      {23, 59, "Messages: ", 0x1F},
      {23, 69, "0  ", 0x1E},
      {23, 72, " ", 0x17},
  };
  // Overlapping runs are fine, because each only reads cells.
  for (const LayoutRun& r : runs) {
    ExpectRun(r.row, r.col, r.chars, r.attr);
  }
  EXPECT_TRUE(CursorHidden());
  // SCRINIT leaves the screen marked as on, which later displays rely on.
  EXPECT_EQ(linesvc::ScreenOn, 1);
}

// Each counter field has a fixed width, and a longer value is cut to its leading characters rather
// than rounded.
TEST_F(StatusTest, CountersShowTheirFirstColumns) {
  GisRecord* gis = inst_.Gis();
  gis->LoginCount = 42;
  // 1234567 in a five-cell field shows "12345".
  gis->PagesTotal = 1234567;
  gis->OnlineCount = 1234;
  gis->MessageCount = 0xFFFF;  // a signed 16-bit value: -1
  EXPECT_EQ(SCRDISPLAYSTAT(), 1);
  ExpectRun(23, 10, "42   ", 0x1E);
  ExpectRun(23, 28, "12345", 0x1E);
  ExpectRun(23, 48, "123", 0x1E);
  ExpectRun(23, 69, "-1 ", 0x1E);
  // 40000 read as a signed 16-bit value is 40000 - 65536 = -25536, so the five-cell field shows
  // "-2553".
  gis->LoginCount = 40000;
  SCRDISPLAYSTAT();
  ExpectRun(23, 10, "-2553", 0x1E);
}

TEST_F(StatusTest, NamesAndStatusesArePaddedWithDots) {
  EXPECT_EQ(SCRSTATUSER(3, "Bob", "Reading mail"), 1);
  ExpectRun(6, 4, "Bob" + Repeat(0xFA, 9), 0x02);
  ExpectRun(6, 17, "Reading mail" + Repeat(0xFA, 9), 0x02);
  // 20 characters: 14 stored, 12 shown; the column after the name untouched.
  EXPECT_EQ(SCRSTATUSER(14, "ABCDEFGHIJKLMNOPQRST", "0123456789012345678901234"), 1);
  ExpectRun(5, 44, "ABCDEFGHIJKL", 0x02);
  ExpectRun(5, 56, " ", 0x00);
  ExpectRun(5, 57, "012345678901234567890", 0x02);
  ExpectRun(5, 78, " ", 0x00);
  // A null part empties the slot and shows dots again, in the slot's look.
  EXPECT_EQ(SCRSTATUSER(3, nullptr, "Idle"), 1);
  ExpectRun(6, 4, Repeat(0xFA, 12), 0x07);
  ExpectRun(6, 17, "Idle" + Repeat(0xFA, 17), 0x02);
  EXPECT_EQ(SCRSTATUSER(1, "Sysop", nullptr), 1);
  ExpectRun(4, 4, "Sysop" + Repeat(0xFA, 7), 0x02);
  ExpectRun(4, 17, Repeat(0xFA, 21), 0x02);
}

// Valid line numbers run from 1 to 24. Outside that range the call returns 0 and neither draws nor
// stores anything.
TEST_F(StatusTest, LineNumbersOutsideTheTableChangeNothing) {
  platform::ScreenSnapshot before, after;
  Snapshot(&before);
  EXPECT_EQ(SCRSTATUSER(0, "Nobody", "x"), 0);
  EXPECT_EQ(SCRSTATUSER(25, "Nobody", "x"), 0);
  EXPECT_EQ(SCRSTATUSER(-1, "Nobody", "x"), 0);
  Snapshot(&after);
  EXPECT_TRUE(consoletest::SameCells(before, after));
  // Nor was anything stored: a full redraw shows the same screen.
  SCRREDRAW(1);
  Snapshot(&after);
  EXPECT_TRUE(consoletest::SameCells(before, after));
}

// The log holds five rows, 17 to 21, with the newest on row 21. After six messages, row 17 + i
// holds "Message i+2" and "Message 1" is gone.
TEST_F(StatusTest, SixMessagesKeepTheLastFiveNewestAtTheBottom) {
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(SCRMESSAGE(("Message " + std::to_string(i)).c_str()), 1);
  for (int i = 0; i < 5; ++i) {
    const std::string text = "Message " + std::to_string(i + 2);
    // Each message row is padded with blanks to 53 cells.
    ExpectRun(17 + i, 3, text + std::string(53 - text.size(), ' '), 0x1F);
  }
  // Only 53 characters are shown; the divider stays.
  SCRMESSAGE(std::string(100, 'x').c_str());
  // A 100-character message is cut to the 53-cell area, and the divider at column 56 stays
  // untouched.
  ExpectRun(21, 3, std::string(53, 'x'), 0x1F);
  ExpectRun(21, 56, "\xB3", 0x17);
  ExpectRun(20, 3, "Message 6", 0x1F);
}

TEST_F(StatusTest, PartialRedrawAfterAFullOneDrawsNothing) {
  const uint32_t changes = screen().Changes();
  // Nothing has been stored since SetUp's full draw, so a partial redraw returns 0 and changes no
  // cell.
  EXPECT_EQ(SCRREDRAW(0), 0);
  EXPECT_EQ(screen().Changes(), changes);
  EXPECT_EQ(SCRREDRAW(1), 1);
}

TEST_F(StatusTest, UpdatesWhileOffAreStoredAndRepaintedLater) {
  SCROFF();
  SCRCLEAR(0x07, 1);  // a dialogue owns the screen
  platform::ScreenSnapshot before, after;
  Snapshot(&before);
  // While the screen is off, updates are still stored and return 1. The display calls below return
  // 0 and leave the dialogue's screen as it is.
  EXPECT_EQ(SCRSTATUSER(5, "Alice", "Downloading"), 1);
  EXPECT_EQ(SCRMESSAGE("Alice logged on"), 1);
  EXPECT_EQ(SCRDISPLAYSTAT(), 0);
  EXPECT_EQ(SCRDISPLAYMESSAGE(), 0);
  EXPECT_EQ(SCRREDRAW(1), 0);  // off: nothing drawn
  Snapshot(&after);
  EXPECT_TRUE(consoletest::SameCells(before, after));
  // The stored updates marked the screen dirty.
  EXPECT_EQ(linesvc::ScreenDirty, 1);

  SCRON();
  EXPECT_EQ(SCRREDRAW(0), 1);
  EXPECT_EQ(linesvc::ScreenDirty, 0);
  ExpectRun(8, 4, "Alice" + Repeat(0xFA, 7), 0x02);
  ExpectRun(8, 17, "Downloading", 0x02);
  ExpectRun(21, 3, "Alice logged on", 0x1F);
  ExpectRun(23, 2, "Logins: ", 0x1F);
  // A partial redraw does not draw the frame or the empty slots.
  EXPECT_EQ(Chars(0, 0, 7), "       ");
  // A second partial redraw has nothing pending.
  EXPECT_EQ(SCRREDRAW(0), 0);
  EXPECT_EQ(SCRREDRAW(1), 1);
  ExpectRun(0, 0, "Vantrel/2", 0x0B);
  ExpectRun(8, 4, "Alice", 0x02);
}

// A second SCRINIT empties both the user table and the message log.
TEST_F(StatusTest, InitEmptiesTheTableAndTheLog) {
  SCRSTATUSER(2, "Carol", "Chat");
  SCRMESSAGE("old news");
  SCRINIT(inst_.Gis());
  ExpectRun(5, 4, Repeat(0xFA, 12), 0x02);
  ExpectRun(21, 3, std::string(53, ' '), 0x1F);
}

// Runs a blocking console call on a thread; the test reads the screen while
// it waits for keys, then feeds them.
class Dialogue {
 public:
  // The lambda captures this, and result_ is written on the thread. It is read only after a join
  // in Result, which makes the write visible.
  template <typename F>
  explicit Dialogue(F call) : thread_([this, call] { result_ = call(); }) {}
  // A test that gave up early still ends the dialogue.
  ~Dialogue() {
    // Escape ends the dialogue so that the join can return, even when an ASSERT left the test
    // early.
    if (!thread_.joinable()) return;
    platform::ConsoleKeyPush(platform::kKeyEscape);
    thread_.join();
  }
  int16_t Result() {
    thread_.join();
    return result_;
  }

 private:
  int16_t result_ = 0;
  std::thread thread_;
};

TEST_F(StatusTest, ErrorMessageBoxWithTitleWaitsForEnterAndRestores) {
  platform::ScreenSnapshot before, after;
  Snapshot(&before);
  // The cursor is shown first, so that the checks below prove the box hides it and leaves it
  // hidden when it closes.
  SCRCURSON();
  Dialogue box([] { return SCRERRORMESSAGE(0, 5, "Error", "Disk full!"); });
  // Message of 10: columns 33-46 (1-based), rows 5-7; 0-based 32-45, 4-6.
  ASSERT_TRUE(WaitForScreen([this] { return Cell(4, 32).ch == 0xD5 && CursorHidden(); }));
  ExpectRun(4, 32, "\xD5\xCD\xCD", 0x74);
  ExpectRun(4, 36, "Error", 0x7E);  // centred at column (80 - 5) / 2 = 37
  ExpectRun(4, 45, "\xB8", 0x74);
  ExpectRun(5, 32, "\xB3 ", 0x74);
  ExpectRun(5, 34, "Disk full!", 0x7F);
  ExpectRun(5, 44, " \xB3", 0x74);
  ExpectRun(6, 32, "\xD4" + Repeat(0xCD, 12) + "\xBE", 0x74);
  // Shadow: columns 47-48 on rows 6-7, row 8 from column 35 to 48 (1-based).
  EXPECT_EQ(Cell(5, 46).attr, 0x07);
  EXPECT_EQ(Cell(6, 47).attr, 0x07);
  EXPECT_EQ(Cell(7, 34).attr, 0x07);
  EXPECT_EQ(Cell(7, 47).attr, 0x07);
  // Cells just outside the shadow keep their earlier attribute.
  EXPECT_EQ(Cell(7, 33).attr, before.cells[7][33].attr);
  EXPECT_EQ(Cell(4, 46).attr, before.cells[4][46].attr);
  // 'x', space and F1 are ignored; only Enter ends the box, and it returns 1.
  Keys({'x', ' ', platform::kKeyF1, platform::kKeyEnter});
  EXPECT_EQ(box.Result(), 1);
  Snapshot(&after);
  // Closing the box restores every cell it covered.
  EXPECT_TRUE(consoletest::SameCells(before, after));
  EXPECT_TRUE(CursorHidden());
}

TEST_F(StatusTest, ErrorMessageWithoutTitleAndEscape) {
  platform::ScreenSnapshot before, after;
  Snapshot(&before);
  Dialogue box([] { return SCRERRORMESSAGE(0, 10, nullptr, "Hello"); });
  // (80 - 5) / 2 - 2 = 35: columns 35-43 (1-based).
  ASSERT_TRUE(WaitForScreen([this] { return Chars(10, 36, 5) == "Hello"; }));
  ExpectRun(9, 34, "\xD5" + Repeat(0xCD, 7) + "\xB8", 0x74);
  Keys({'a', platform::kKeyEscape});
  // Escape ends the box with 0.
  EXPECT_EQ(box.Result(), 0);
  Snapshot(&after);
  EXPECT_TRUE(consoletest::SameCells(before, after));

  // An empty title draws the same plain top edge as a null one.
  Dialogue untitled([] { return SCRERRORMESSAGE(0, 10, "", "Hello"); });
  ASSERT_TRUE(WaitForScreen([this] { return Chars(10, 36, 5) == "Hello"; }));
  ExpectRun(9, 34, "\xD5" + Repeat(0xCD, 7) + "\xB8", 0x74);
  Keys({platform::kKeyEnter});
  EXPECT_EQ(untitled.Result(), 1);
}

TEST_F(StatusTest, UpdatesGoOnAfterTheLockWaitWhileAnErrorBoxIsOpen) {
  Dialogue box([] { return SCRERRORMESSAGE(0, 5, nullptr, "Waiting"); });
  ASSERT_TRUE(WaitForScreen([this] { return Chars(5, 35, 7) == "Waiting"; }));
  // The open box holds the status lock.
  EXPECT_TRUE(platform::SemIsSet(&linesvc::StatusLock));
  // Held by the box: the update waits its 2 seconds, then draws anyway.
  std::thread update([] { SCRSTATUSER(3, "Zed", "Here"); });
  // The join returns only after the update's 2-second wait. The update still drew its slot, even
  // though the box held the lock.
  update.join();
  ExpectRun(6, 4, "Zed", 0x02);
  Keys({platform::kKeyEnter});
  EXPECT_EQ(box.Result(), 1);
  // The box releases the lock when it closes.
  EXPECT_FALSE(platform::SemIsSet(&linesvc::StatusLock));
  ExpectRun(6, 4, "Zed", 0x02);
}

// The selection highlight of slot n: marker cells beside name and status.
struct MoveCase {
  // The selection covers lines first to last and starts on first.
  int16_t first, last;
  std::vector<int> keys;  // Enter or Escape is added
  int16_t expected;
};

class SelectUser2Test : public StatusTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(SelectUser2Test, MovesTheHighlight) {
  const MoveCase& mc = GetParam();
  // The call runs on the test thread, so its keys are queued before it starts.
  for (int k : mc.keys) Keys({k});
  Keys({platform::kKeyEnter});
  EXPECT_EQ(SCRSELECTUSER2(0, mc.first, mc.last, "Watch which line?"), mc.expected);
  // The select call turns the screen off while it runs and back on when it returns.
  EXPECT_EQ(linesvc::ScreenOn, 1);
}

constexpr int U = platform::kKeyUp, D = platform::kKeyDown, L = platform::kKeyLeft, R = platform::kKeyRight;

// Down and Up step by one and wrap: Up from 1 gives 24. Right and Left move by 12 and stay put
// when that leaves the range: from 3, Right gives 15; from 15, Right stays 15. Other examples:
// with 1 to 8, Right from 1 stays 1. With 1 to 20, nine Downs reach 10, and Right (22) stays 10.
// Any other key is ignored.
INSTANTIATE_TEST_SUITE_P(
    Moves, SelectUser2Test,
    ::testing::Values(MoveCase{1, 24, {}, 1}, MoveCase{1, 24, {D, D, R}, 15}, MoveCase{1, 24, {D, D, R, L}, 3},
                      MoveCase{1, 24, {D, D, R, R}, 15}, MoveCase{1, 24, {U}, 24}, MoveCase{1, 24, {U, D}, 1},
                      MoveCase{1, 24, {U, L}, 12}, MoveCase{1, 24, {D, 'x', platform::kKeyF1}, 2},
                      MoveCase{1, 8, {R}, 1}, MoveCase{1, 8, {D, D, L}, 3}, MoveCase{1, 8, {U}, 8},
                      MoveCase{1, 8, {U, D}, 1}, MoveCase{2, 24, {}, 2}, MoveCase{2, 24, {U}, 24},
                      MoveCase{2, 24, {R, L}, 2}, MoveCase{1, 20, {D, D, D, D, D, D, D, D, D, R}, 10},
                      MoveCase{1, 20, {D, D, D, D, D, D, D, R}, 20}));

TEST_F(StatusTest, SelectUser2DrawsItsBoxAndMarkers) {
  SCRSTATUSER(2, "Dave", "Files");
  Dialogue select([] { return SCRSELECTUSER2(0, 1, 24, "Select a line"); });
  // Title of 13: left (80 - 13) / 2 - 2 = 31, right 47 (1-based), rows 18-20.
  ASSERT_TRUE(WaitForScreen([this] { return Cell(4, 3).ch == 0xAF && Cell(4, 38).ch == 0xAE; }));
  ASSERT_TRUE(WaitForScreen([this] { return Chars(18, 32, 13) == "Select a line"; }));
  ExpectRun(17, 30, "\xD5\xCD\xCD", 0x70);
  ExpectRun(17, 33, " Select Port ", 0x7E);
  ExpectRun(17, 46, "\xB8", 0x70);
  ExpectRun(18, 32, "Select a line", 0x7F);
  ExpectRun(19, 30, "\xD4", 0x70);
  EXPECT_EQ(Cell(20, 33).attr, 0x07);  // shadow
  EXPECT_EQ(Cell(4, 3), (ScreenCell{0xAF, 0xCF}));
  EXPECT_EQ(Cell(4, 38), (ScreenCell{0xAE, 0xCF}));
  EXPECT_TRUE(CursorHidden());
  // The screen stays off while selecting, so status updates are stored but not drawn.
  EXPECT_EQ(linesvc::ScreenOn, 0);
  // Updates meanwhile are stored, not drawn.
  SCRSTATUSER(9, "Erin", "Door");
  EXPECT_EQ(Chars(12, 4, 4), Repeat(0xFA, 4));
  Keys({platform::kKeyDown});
  ASSERT_TRUE(WaitForScreen([this] { return Cell(5, 3).ch == 0xAF && Cell(5, 38).ch == 0xAE; }));
  // A moved highlight leaves cells holding character 0 with attribute 0x0F.
  EXPECT_EQ(Cell(4, 3), (ScreenCell{0, 0x0F}));
  EXPECT_EQ(Cell(4, 38), (ScreenCell{0, 0x0F}));
  EXPECT_EQ(Cell(5, 38), (ScreenCell{0xAE, 0xCF}));
  Keys({platform::kKeyDown, platform::kKeyDown, platform::kKeyRight});  // line 4, then 16
  ASSERT_TRUE(WaitForScreen([this] { return Cell(7, 43).ch == 0xAF && Cell(7, 78).ch == 0xAE; }));
  EXPECT_EQ(Cell(7, 78), (ScreenCell{0xAE, 0xCF}));
  Keys({platform::kKeyEscape});
  // Escape returns -1 and repaints the status screen, including Erin's stored update.
  EXPECT_EQ(select.Result(), -1);
  // The screen is on again and up to date; the box is gone.
  EXPECT_EQ(linesvc::ScreenOn, 1);
  ExpectRun(12, 4, "Erin", 0x02);
  ExpectRun(17, 58, "ALT-W:", 0x1F);
  ExpectRun(18, 3, std::string(53, ' '), 0x1F);
  EXPECT_EQ(Cell(7, 43), (ScreenCell{0, 0x0F}));
}

TEST_F(StatusTest, SelectUser2DrawsTheStatusScreenWhenItWasOff) {
  SCROFF();
  SCRCLEAR(0x07, 1);
  SCRSTATUSER(4, "Frank", "Menu");
  Keys({platform::kKeyEnter});
  // When the screen was off, the selection draws the whole status screen first. Enter on the first
  // line, 4, returns 4.
  EXPECT_EQ(SCRSELECTUSER2(0, 4, 24, "Line?"), 4);
  EXPECT_EQ(linesvc::ScreenOn, 1);
  ExpectRun(0, 0, "Vantrel/2", 0x0B);
  ExpectRun(7, 4, "Frank", 0x02);
}

struct NumberCase {
  std::vector<int> keys;
  int16_t expected;
};

class SelectUserTest : public StatusTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(SelectUserTest, ReadsALineNumber) {
  SCRGOTOXY(7, 3);
  platform::ScreenSnapshot before, after;
  Snapshot(&before);
  for (int k : GetParam().keys) Keys({k});
  // Only digits are taken, up to two: "123" gives 12 and "09" gives 9. Backspace erases a digit,
  // and Enter with no digit or Escape returns -1. The box is removed, the cursor returns to 7,3
  // and every queued key is consumed.
  EXPECT_EQ(SCRSELECTUSER(0), GetParam().expected);
  Snapshot(&after);
  EXPECT_TRUE(consoletest::SameCells(before, after));
  int16_t column, row;
  SCRWHEREXY(&column, &row);
  EXPECT_EQ(column, 7);
  EXPECT_EQ(row, 3);
  EXPECT_FALSE(CursorHidden());
  EXPECT_EQ(platform::ConsoleKeysQueued(), 0);
}

constexpr int kEnter = platform::kKeyEnter, kEsc = platform::kKeyEscape;

INSTANTIATE_TEST_SUITE_P(Numbers, SelectUserTest,
                         ::testing::Values(NumberCase{{'7', kEnter}, 7}, NumberCase{{kEnter}, -1},
                                           NumberCase{{'1', '2', kEsc}, -1}, NumberCase{{'a', '7', 'Z', kEnter}, 7},
                                           NumberCase{{'1', '2', '3', kEnter}, 12},
                                           NumberCase{{'4', platform::kKeyBackspace, kEnter}, -1},
                                           NumberCase{{'0', '9', kEnter}, 9}));

TEST_F(StatusTest, SelectUserBox) {
  Dialogue select([] { return SCRSELECTUSER(0); });
  ASSERT_TRUE(WaitForScreen([this] { return Chars(10, 28, 19) == "Enter User Number: " && !CursorHidden(); }));
  ExpectRun(9, 26, "\xDA" + Repeat(0xC4, 25) + "\xBF", 0x4F);
  ExpectRun(10, 28, "Enter User Number: ", 0x4F);
  ExpectRun(11, 26, "\xC0", 0x4F);
  EXPECT_EQ(Cell(12, 28).attr, 0x07);  // shadow row 13 from column 29
  int r, c;
  screen().GetCursor(&r, &c);
  EXPECT_EQ(r, 10);
  // The cursor waits just after the prompt: 28 + 19 = 47.
  EXPECT_EQ(c, 47);
  Keys({'5'});
  ASSERT_TRUE(WaitForScreen([this] { return Cell(10, 47).ch == '5'; }));
  EXPECT_EQ(Cell(10, 47).attr, 0x4F);
  Keys({kEnter});
  EXPECT_EQ(select.Result(), 5);
}

// The console state is per process: another process finds the screen off.
CHILD_ROLE(status_elsewhere) {
  install::Installation inst;
  if (inst.Attach(testsupport::kTestInstallation) != platform::kNoError) return 2;
  if (SCRSTATUSER(6, "Ghost", "Nowhere") != 1) return 3;
  if (SCRDISPLAYSTAT() != 0) return 4;
  return SCRREDRAW(0) == 0 ? 0 : 5;
}

TEST_F(StatusTest, AnotherProcessOnlyMarksItsOwnScreenDirty) {
  platform::ScreenSnapshot before, after;
  Snapshot(&before);
  // The parent's screen must show nothing of the child's update.
  EXPECT_EQ(testsupport::WaitChild(testsupport::SpawnChild("status_elsewhere")), 0);
  Snapshot(&after);
  EXPECT_TRUE(consoletest::SameCells(before, after));
}

}  // namespace
