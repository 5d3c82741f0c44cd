/*
 * Draws the sysop's dialogues directly with the SCR primitives on an 80 by 25 text screen. A
 * ConsoleBox saves the cells it and its shadow will cover, turns status drawing off and draws its
 * frame and title. Text and Field write inside it. Its destructor restores those cells, turns
 * status drawing on and redraws, so callers keep a box in a scope that ends before the action it
 * asked for. ChooseLine, LineLabel and CallerOn read line counts, call states and user names from
 * the installation.
 */
#include "host/console_dialogs.h"

#include <algorithm>

#include "host/shared_words.h"
#include "linesvc.h"
#include "platform/keyboard.h"

namespace host {
namespace {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
// The status table shows caller lines 1 to 24.
constexpr int kTableLines = 24;
constexpr int16_t kFrameStyle = 4;  // double horizontal, single vertical edges

}  // namespace

ConsoleBox::ConsoleBox(int width, int height, int top, std::string_view title) {
  // Width is held to 10..78, so frame plus two shadow columns can fit; height to 3..24, and top so
  // the bottom edge stays on screen. Width 78 gives left_ 1 and right_ 78.
  width = std::clamp(width, 10, kScreenColumns - 2);
  height = std::clamp(height, 3, kScreenRows - 1);
  left_ = (kScreenColumns - width) / 2;
  right_ = left_ + width - 1;
  top_ = std::clamp(top, 1, kScreenRows - height);
  bottom_ = top_ + height - 1;
  SCROFF();
  SCRCURSOFF();
  // The box with its shadow (two columns right, one row below).
  const int save_right = std::min(right_ + 2, kScreenColumns);
  const int save_bottom = std::min(bottom_ + 1, kScreenRows);
  // Two bytes per cell. A 78 by 4 box at row 9 saves columns 1 to 80 and rows 9 to 13: 80 * 5 * 2
  // = 800 bytes.
  saved_.resize(static_cast<size_t>((save_right - left_ + 1) * (save_bottom - top_ + 1) * 2));
  SCRSAVEREGION(saved_.data(), static_cast<int16_t>(left_), static_cast<int16_t>(top_),
                static_cast<int16_t>(save_right), static_cast<int16_t>(save_bottom));
  // The shadow is drawn only when it fits whole; the saved region is clipped to the screen either
  // way.
  if (right_ + 2 <= kScreenColumns && bottom_ + 1 <= kScreenRows) {
    SCRSHADOW(static_cast<int16_t>(left_), static_cast<int16_t>(top_), static_cast<int16_t>(right_),
              static_cast<int16_t>(bottom_));
  }
  SCRPOPUP(static_cast<int16_t>(left_), static_cast<int16_t>(top_), static_cast<int16_t>(right_),
           static_cast<int16_t>(bottom_), kDialogFrame, kFrameStyle);
  if (!title.empty()) {
    // The title is cut to width - 4 and centred on the top edge: a 10-character title in a 60-wide
    // box starts at left_ + 25.
    const std::string t(title.substr(0, static_cast<size_t>(width - 4)));
    SCRWRITE(static_cast<int16_t>(left_ + (width - static_cast<int>(t.size())) / 2), static_cast<int16_t>(top_),
             kDialogTitle, t.c_str());
  }
}

ConsoleBox::~ConsoleBox() {
  const int save_right = std::min(right_ + 2, kScreenColumns);
  const int save_bottom = std::min(bottom_ + 1, kScreenRows);
  SCRRESTOREREGION(saved_.data(), static_cast<int16_t>(left_), static_cast<int16_t>(top_),
                   static_cast<int16_t>(save_right), static_cast<int16_t>(save_bottom));
  SCRON();
  SCRREDRAW(1);
}

void ConsoleBox::Text(int row, std::string_view text, int16_t attribute) {
  // Row 0 is the first row under the top edge; rows on or past the bottom edge are dropped. Text
  // starts two columns in, so it is cut to inner_width() - 2.
  if (row < 0 || top_ + 1 + row >= bottom_) return;
  const std::string t(text.substr(0, static_cast<size_t>(inner_width() - 2)));
  SCRWRITE(static_cast<int16_t>(left_ + 2), static_cast<int16_t>(top_ + 1 + row), attribute, t.c_str());
}

std::optional<std::string> ConsoleBox::Field(int row, std::string_view label, int length, const char* mode,
                                             std::string_view start) {
  Text(row, label);
  const int column = left_ + 2 + static_cast<int>(label.size());
  // The field ends at least one column before the right edge and is at least one character long.
  length = std::max(1, std::min(length, right_ - column - 1));
  std::string blank(static_cast<size_t>(length), ' ');
  const auto field_row = static_cast<int16_t>(top_ + 1 + row);
  SCRWRITE(static_cast<int16_t>(column), field_row, kDialogField, blank.c_str());
  // Zero-filled, so the preset text is terminated; the buffer has room for `length` characters and
  // the terminator.
  std::vector<char> buffer(static_cast<size_t>(length) + 2, '\0');
  const std::string first(start.substr(0, static_cast<size_t>(length)));
  std::copy(first.begin(), first.end(), buffer.begin());
  SCRGOTOXY(static_cast<int16_t>(column), field_row);
  if (!first.empty()) SCRWRITE(static_cast<int16_t>(column), field_row, kDialogField, first.c_str());
  SCRGOTOXY(static_cast<int16_t>(column), field_row);
  SCRCURSON();
  std::string m(mode);  // SCRGETSTR upper-cases its mode in place
  // Editing starts after the preset text.
  auto position = static_cast<int16_t>(first.size());
  const int16_t end = SCRGETSTR(0, buffer.data(), static_cast<int16_t>(length), kDialogField, m.data(), &position);
  SCRCURSOFF();
  // Any end key other than Escape returns what the buffer holds.
  if (end == platform::kKeyEscape) return std::nullopt;
  return std::string(buffer.data());
}

bool ConsoleBox::Confirm() {
  for (;;) {
    const int16_t key = SCRGETKEY(0);
    if (key == platform::kKeyEnter) return true;
    // A negative key counts as Escape; other keys are ignored.
    if (key == platform::kKeyEscape || key < 0) return false;
  }
}

bool CallerOn(BoardServices& board, int line) {
  install::Installation& inst = board.installation();
  return line > 0 && line < inst.lines() && LoadCallState(inst.Block(line)) == kCallStateLoggedOn;
}

std::string LineLabel(BoardServices& board, int line) {
  std::string label = "line " + std::to_string(line);
  if (CallerOn(board, line)) label += std::string(" (") + board.installation().User(line)->UserName + ")";
  return label;
}

int ChooseLine(BoardServices& board, const char* title) {
  const int callers = board.installation().lines() - 1;
  if (callers < 1) return -1;
  int line = -1;
  // Up to 24 caller lines fit the status table's selection box.
  if (callers <= kTableLines) {
    line = SCRSELECTUSER2(0, 1, static_cast<int16_t>(callers), title);
  } else {
    // Lines past the table: the number is typed (Alt-L lists them all).
    ConsoleBox box(46, 4, 6, title);
    box.Text(0, "Lines 1 to " + std::to_string(callers) + ": type the number.");
    box.Text(1, "Alt-L lists every line.");
    line = SCRSELECTUSER(0);
  }
  // Any answer outside 1..callers becomes -1.
  return line >= 1 && line <= callers ? line : -1;
}

}  // namespace host
