// Line selection: the sysop picks a line either by moving a highlight over
// the status screen's line table or by typing its number in a small box.
#include <cstdlib>
#include <string>
#include <vector>

#include "linesvc.h"
#include "linesvc/console/console.h"
#include "platform/keyboard.h"

using namespace linesvc;
using namespace linesvc::console;

namespace {

constexpr int kSlotsPerColumn = 12;
constexpr int kHighestSlot = 24;
constexpr uint8_t kMarkerAttr = 0xCF;
constexpr uint8_t kLeftMarker = 0xAF;
constexpr uint8_t kRightMarker = 0xAE;
constexpr uint8_t kUnmarkedAttr = 0x0F;
constexpr int kRightMarkerOffset = 34;  // from the name column

// The pair of marker cells around a slot's name and status.
void MarkSlot(int slot, bool marked) {
  if (slot < 1 || slot > kHighestSlot) return;
  const SlotPlace p = PlaceOfSlot(slot);
  PutRepeated(p.row, p.name_col - 1, marked ? kLeftMarker : 0, marked ? kMarkerAttr : kUnmarkedAttr, 1);
  PutRepeated(p.row, p.name_col + kRightMarkerOffset, marked ? kRightMarker : 0,
              marked ? kMarkerAttr : kUnmarkedAttr, 1);
}

// Moves the highlight for one key over lines first..last, shown in columns
// of `step` slots (two columns when step is 12 and last is above it).
int MoveHighlight(int line, int16_t key, int first, int last, int step) {
  const int index = line - 1;  // place in the table, counted from 0
  const bool two_columns = last > kSlotsPerColumn;
  switch (key) {
    case platform::kKeyUp:
      --line;
      break;
    case platform::kKeyDown:
      ++line;
      break;
    case platform::kKeyLeft:
      if (index >= step) line -= step;
      break;
    case platform::kKeyRight:
      if (two_columns && index < step && line + step <= last) line += step;
      break;
    default:
      break;
  }
  if (line > last) line = first;
  if (line < first) line = last;
  return line;
}

// The rectangle of a dialogue box with its shadow, saved for restoring.
class SavedBox {
 public:
  SavedBox(int left, int top, int right, int bottom)
      : left_(left), top_(top), right_(right), bottom_(bottom),
        cells_(RegionBytes(left, top, right, bottom)) {
    SaveRegion(cells_, left_, top_, right_, bottom_);
  }
  void Restore() const { RestoreRegion(cells_, left_, top_, right_, bottom_); }

 private:
  int left_, top_, right_, bottom_;
  std::vector<uint8_t> cells_;
};

}  // namespace

extern "C" {

int16_t SCRSELECTUSER2(uint16_t keyboard, int16_t first, int16_t last, const char* title) {
  // A longer title would put the box or its shadow off the screen.
  constexpr size_t kLongestTitle = 74;
  LockStatus();
  if (ScreenOn == 0) {
    ScreenOn = 1;
    DrawStatusScreen(true);
  }
  ScreenOn = 0;
  UnlockStatus();

  const std::string shown(TextOf(title).substr(0, kLongestTitle));
  const int length = static_cast<int>(shown.size());
  const int16_t left = static_cast<int16_t>((80 - length) / 2 - 2);
  const int16_t right = static_cast<int16_t>(left + length + 3);
  SavedBox box(left, 18, right + 2, 22);
  SCRSHADOW(left, 18, right, 20);
  SCRPOPUP(left, 18, right, 20, 0x70, 4);
  SCRWRITE(34, 18, 0x7E, " Select Port ");
  SCRWRITE(static_cast<int16_t>(left + 2), 19, 0x7F, shown.c_str());
  SCRCURSOFF();

  const int step = last > kSlotsPerColumn ? kSlotsPerColumn : last;
  int line = first;
  int previous = first;
  int16_t key = 0;
  while (key != platform::kKeyEnter && key != platform::kKeyEscape) {
    MarkSlot(previous, false);
    MarkSlot(line, true);
    key = SCRGETKEY(keyboard);
    previous = line;
    line = MoveHighlight(line, key, first, last, step);
  }
  MarkSlot(line, false);
  box.Restore();

  LockStatus();
  ScreenOn = 1;
  if (ScreenDirty != 0) DrawStatusScreen(false);
  UnlockStatus();
  return key == platform::kKeyEscape ? -1 : static_cast<int16_t>(line);
}

int16_t SCRSELECTUSER(uint16_t keyboard) {
  int16_t column, row;
  SCRWHEREXY(&column, &row);
  SavedBox box(27, 10, 55, 14);
  SCRSHADOW(27, 10, 53, 12);
  SCRPOPUP(27, 10, 53, 12, 0x4F, 1);
  SCRWRITE(29, 11, 0x4F, "Enter User Number: ");
  SCRCURSON();
  char field[3] = {};
  char mode[] = "N";
  int16_t position = 0;
  const int16_t ended = SCRGETSTR(keyboard, field, 2, 0x4F, mode, &position);
  box.Restore();
  SCRGOTOXY(column, row);
  if (ended == platform::kKeyEscape || field[0] == '\0') return -1;
  return static_cast<int16_t>(std::atoi(field));
}

}  // extern "C"
