// The console screen primitives: cursor, clear, save and restore of
// rectangles, positioned writes, keys, edited fields, framed boxes and
// shadows, on the process's shared screen. Coordinates here are 1-based
// (column 1-80, row 1-25); the screen's own are 0-based.
//
// Map: finding the process's screen; cell, cursor and region helpers shared
// with status.cc and selection.cc (namespace console); the SCR exports:
// on/off and mode, cursor, clear, regions, writes, keys and fields, boxes
// and shadows.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "linesvc.h"
#include "linesvc/console/console.h"
#include "platform/errors.h"
#include "platform/keyboard.h"
#include "platform/sem.h"
#include "installation/segments.h"

namespace linesvc {

// Set by SCRON and cleared by SCROFF. Both always return 1.
std::atomic<int16_t> ScreenOn{0};
std::atomic<int16_t> ScreenMode{0};

namespace console {
namespace {

// Matches the -1 that InstallationHolding returns, so choosing a record outside every window falls
// back to looking for a screen.
constexpr int kNoScreen = -1;
std::atomic<int> chosen_installation{kNoScreen};  // set by ChooseScreenOf
std::atomic<int> found_installation{kNoScreen};   // last one found by looking

// Tries the cached installation first. Otherwise it scans installations 0 to 99 in order, caches
// the first screen found, and clears the cache when none is found, so each later call scans all
// 100 again.
platform::ScreenState* LookForScreen() {
  if (const int n = found_installation; n != kNoScreen) {
    if (platform::ScreenState* s = install::InstallationScreen(n)) return s;
  }
  for (int n = 0; n < install::kMaxInstallations; ++n) {
    if (platform::ScreenState* s = install::InstallationScreen(n)) {
      found_installation = n;
      return s;
    }
  }
  found_installation = kNoScreen;
  return nullptr;
}


// A byte view of the same characters, with no copy.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Frame characters per style: horizontal, vertical, top-left, top-right,
// bottom-right, bottom-left.
struct FrameStyle {
  uint8_t horizontal, vertical, top_left, top_right, bottom_right, bottom_left;
};
// Indexed by SCRPOPUP's style 0-4. Style 0 draws every frame cell as a blank.
constexpr std::array<FrameStyle, 5> kFrameStyles = {{
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
    {0xC4, 0xB3, 0xDA, 0xBF, 0xD9, 0xC0},
    {0xCD, 0xBA, 0xC9, 0xBB, 0xBC, 0xC8},
    {0xC4, 0xBA, 0xD6, 0xB7, 0xBD, 0xD3},
    {0xCD, 0xB3, 0xD5, 0xB8, 0xBE, 0xD4},
}};
// Used for any style outside 0-4.
constexpr int kDefaultFrameStyle = 2;
// Used when SCRPOPUP is given attribute -1.
constexpr uint8_t kDefaultPopupAttr = 0x17;
constexpr uint8_t kShadowAttr = 0x07;

// What SCRGETSTR accepts, from its (upper-cased) mode.
struct FieldRules {
  int lowest, highest;
  bool completes_when_full;
};

// Defaults to characters 32-122. 'A' raises the lowest to 'A' and keeps 122, while 'N' allows only
// digits; 'A' wins when both are present. The letters are only found in upper case, which is why
// SCRGETSTR upper-cases the mode first.
FieldRules RulesOf(const char* mode) {
  const std::string_view m = TextOf(mode);
  FieldRules rules{32, 122, m.find('C') != std::string_view::npos};
  if (m.find('A') != std::string_view::npos) {
    rules.lowest = 'A';
  } else if (m.find('N') != std::string_view::npos) {
    rules.lowest = '0';
    rules.highest = '9';
  }
  return rules;
}

// The caller's mode text is upper-cased in place. Only letters that change
// are written, so a mode that is already upper case may lie in read-only
// memory (a string literal).
void UpperCaseInPlace(const char* mode) {
  if (mode == nullptr) return;
  for (char* p = const_cast<char*>(mode); *p != '\0'; ++p) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (upper != *p) *p = upper;
  }
}

}  // namespace

// A chosen installation whose screen is not mapped, or not ready, falls through to the scan.
platform::ScreenState* ProcessScreen() {
  if (const int n = chosen_installation; n != kNoScreen) {
    if (platform::ScreenState* s = install::InstallationScreen(n)) return s;
  }
  return LookForScreen();
}

// A record outside every window stores kNoScreen, which returns the process to scanning.
void ChooseScreenOf(const void* record) { chosen_installation = install::InstallationHolding(record); }

void PutText(int row, int col, std::string_view text, uint8_t attr) {
  if (platform::ScreenState* s = ProcessScreen(); s != nullptr && !text.empty())
    platform::Screen(s).WriteChars(row, col, Bytes(text), attr);
}

void PutRepeated(int row, int col, uint8_t ch, uint8_t attr, int count) {
  if (platform::ScreenState* s = ProcessScreen(); s != nullptr && count > 0)
    platform::Screen(s).FillCells(row, col, platform::ScreenCell{ch, attr}, count);
}

void PutAttr(int row, int col, uint8_t attr, int count) {
  if (platform::ScreenState* s = ProcessScreen(); s != nullptr && count > 0)
    platform::Screen(s).FillAttr(row, col, attr, count);
}

// With text "HELLO", width 3 writes "HEL", and width 8 writes "HELLO" and 3 blanks. A negative
// width writes nothing.
void PutField(int row, int col, std::string_view text, int width, uint8_t attr) {
  const size_t shown = std::min(text.size(), static_cast<size_t>(std::max(width, 0)));
  PutText(row, col, text.substr(0, shown), attr);
  PutRepeated(row, col + static_cast<int>(shown), ' ', attr, width - static_cast<int>(shown));
}

uint16_t PutCursor(int row, int col) {
  platform::ScreenState* s = ProcessScreen();
  if (s == nullptr) return platform::kErrInvalidHandle;
  return platform::Screen(s).SetCursor(row, col);
}

// Reports 0,0 when there is no screen.
void CursorAt(int* row, int* col) {
  *row = 0;
  *col = 0;
  if (platform::ScreenState* s = ProcessScreen()) platform::Screen(s).GetCursor(row, col);
}

void ShowCursor(bool visible) {
  platform::ScreenState* s = ProcessScreen();
  if (s == nullptr) return;
  platform::Screen screen(s);
  platform::CursorShape shape = screen.GetCursorShape();
  // Only the shape's attr changes: 0 shows the cursor and -1 hides it.
  shape.attr = visible ? 0 : -1;
  screen.SetCursorShape(shape);
}

// Coordinates are inclusive, so 1,1 to 80,25 needs 80*25*2 = 4000 bytes. An inverted rectangle
// needs 0.
size_t RegionBytes(int left, int top, int right, int bottom) {
  if (right < left || bottom < top) return 0;
  return static_cast<size_t>(right - left + 1) * static_cast<size_t>(bottom - top + 1) * 2;
}

void SaveRegion(std::span<uint8_t> buffer, int left, int top, int right, int bottom) {
  platform::ScreenState* s = ProcessScreen();
  // A buffer smaller than the rectangle leaves both buffer and screen untouched.
  if (s == nullptr || RegionBytes(left, top, right, bottom) > buffer.size()) return;
  const size_t width = static_cast<size_t>(right - left + 1);
  std::vector<platform::ScreenCell> row_cells(width);
  for (int row = top; row <= bottom; ++row) {
    size_t read = 0;
    // Converts to the screen's 0-based rows and columns. If fewer than `width` cells are read, the
    // rest of that row's bytes keep their old contents.
    platform::Screen(s).ReadCells(row - 1, left - 1, row_cells, &read);
    uint8_t* out = buffer.data() + static_cast<size_t>(row - top) * width * 2;
    for (size_t i = 0; i < read; ++i) {
      out[2 * i] = row_cells[i].ch;
      out[2 * i + 1] = row_cells[i].attr;
    }
  }
}

void RestoreRegion(std::span<const uint8_t> buffer, int left, int top, int right, int bottom) {
  platform::ScreenState* s = ProcessScreen();
  if (s == nullptr || RegionBytes(left, top, right, bottom) > buffer.size()) return;
  const size_t width = static_cast<size_t>(right - left + 1);
  std::vector<platform::ScreenCell> row_cells(width);
  for (int row = top; row <= bottom; ++row) {
    const uint8_t* in = buffer.data() + static_cast<size_t>(row - top) * width * 2;
    // Unpacks each cell as character byte, then attribute byte, the same order SaveRegion writes.
    for (size_t i = 0; i < width; ++i) row_cells[i] = platform::ScreenCell{in[2 * i], in[2 * i + 1]};
    platform::Screen(s).WriteCells(row - 1, left - 1, row_cells);
  }
}

std::string_view TextOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

}  // namespace console
}  // namespace linesvc

using namespace linesvc;
using namespace linesvc::console;

extern "C" {

int16_t SCRON() {
  ShowCursor(false);
  ScreenOn = 1;
  return 1;
}

int16_t SCROFF() {
  ShowCursor(true);
  ScreenOn = 0;
  return 1;
}

// A nonzero mode requests the semaphore with a 10000 timeout, and mode 0 clears it. The mode is
// then only stored.
int16_t SCRSCREENMODE(int16_t mode, Sem32* semaphore) {
  if (semaphore != nullptr) {
    if (mode != 0) {
      platform::SemRequest(semaphore, 10000);  // goes on whether or not it got it
    } else {
      platform::SemClear(semaphore);
    }
  }
  ScreenMode = mode;
  return 1;
}

int16_t SCRCURSON() {
  ShowCursor(true);
  return 1;
}

int16_t SCRCURSOFF() {
  ShowCursor(false);
  return 1;
}

// Fills the whole screen with blanks of the given attribute and puts the cursor at the top left.
int16_t SCRCLEAR(int16_t attribute, int16_t showCursor) {
  ShowCursor(showCursor != 0);
  if (platform::ScreenState* s = ProcessScreen()) {
    platform::Screen screen(s);
    screen.ScrollUp(0, 0, platform::kScreenRows - 1, platform::kScreenColumns - 1, -1,
                    platform::ScreenCell{' ', static_cast<uint8_t>(attribute)});
    screen.SetCursor(0, 0);
  }
  return 1;
}

// The byte count comes from the coordinates, so the buffer must hold RegionBytes of them.
int16_t SCRSAVEREGION(void* buffer, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (buffer != nullptr) {
    const size_t bytes = RegionBytes(left, top, right, bottom);
    SaveRegion({static_cast<uint8_t*>(buffer), bytes}, left, top, right, bottom);
  }
  return 1;
}

int16_t SCRRESTOREREGION(const void* buffer, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (buffer != nullptr) {
    const size_t bytes = RegionBytes(left, top, right, bottom);
    RestoreRegion({static_cast<const uint8_t*>(buffer), bytes}, left, top, right, bottom);
  }
  return 1;
}

// Takes column before row, 1-based.
uint16_t SCRGOTOXY(int16_t column, int16_t row) { return PutCursor(row - 1, column - 1); }

// With no screen this reports column 1, row 1.
int16_t SCRWHEREXY(int16_t* column, int16_t* row) {
  int r, c;
  CursorAt(&r, &c);
  if (column != nullptr) *column = static_cast<int16_t>(c + 1);
  if (row != nullptr) *row = static_cast<int16_t>(r + 1);
  return 1;
}

// A row or column of -1 keeps the cursor's. For example, column 10, row 5 and "ABC" write at
// 0-based row 4, column 9 and leave the cursor at column 12. The text's length is returned.
int16_t SCRWRITE(int16_t column, int16_t row, int16_t attribute, const char* text) {
  const std::string_view t = TextOf(text);
  int cur_row, cur_col;
  CursorAt(&cur_row, &cur_col);
  const int r = row == -1 ? cur_row : row - 1;
  const int c = column == -1 ? cur_col : column - 1;
  PutText(r, c, t, static_cast<uint8_t>(attribute & 0xFF));
  PutCursor(r, c + static_cast<int>(t.size()));
  return static_cast<int16_t>(t.size());
}

// The keyboard handle is not used.
int16_t SCRGETKEY(uint16_t /*keyboard*/) { return platform::ConsoleKeyGet(platform::kWaitForever); }

// Edits at the in/out position from the cursor's start cell, so a caller can resume. Escape,
// Backspace and Enter are always taken. Other keys are ignored when the field is full or the key
// is outside the mode's range. Enter and Escape are stored at pos, then replaced by NUL, so buffer
// needs maxLength+1 bytes.
int16_t SCRGETSTR(uint16_t keyboard, char* buffer, int16_t maxLength, int16_t attribute, const char* mode,
                  int16_t* position) {
  if (buffer == nullptr || position == nullptr) return 0;
  UpperCaseInPlace(mode);
  const FieldRules rules = RulesOf(mode);
  const uint8_t attr = static_cast<uint8_t>(attribute & 0xFF);
  int origin_row, origin_col;
  CursorAt(&origin_row, &origin_col);
  int16_t& pos = *position;
  if (pos < 0) pos = 0;
  for (;;) {
    PutCursor(origin_row, origin_col + pos);
    const int16_t key = SCRGETKEY(keyboard);
    const bool always_taken =
        key == platform::kKeyEscape || key == platform::kKeyBackspace || key == platform::kKeyEnter;
    // For example, with maxLength 5 and pos 5, a letter is ignored but Enter ends the field.
    if (!always_taken && (pos + 1 > maxLength || key < rules.lowest || key > rules.highest)) continue;
    buffer[pos] = static_cast<char>(key);
    ++pos;
    if (key == platform::kKeyEnter || key == platform::kKeyEscape) {
      buffer[pos - 1] = '\0';
      return key;
    }
    // The backspace was already stored and counted, so going back 2 removes it and the character
    // before it. From pos 3 the cell at origin+2 is blanked and pos becomes 2; from pos 0 nothing
    // is blanked and pos stays 0.
    if (key == platform::kKeyBackspace) {
      if (pos > 1) PutRepeated(origin_row, origin_col + pos - 2, ' ', attr, 1);
      pos = static_cast<int16_t>(std::max(pos - 2, 0));
    }
    buffer[pos] = '\0';
    // Redraws the whole text from its start. The shorter text after a backspace does not cover the
    // erased cell, which is why that cell is blanked separately.
    PutText(origin_row, origin_col, TextOf(buffer), attr);
    // With 'C' in the mode, filling the field returns 0 without waiting for Enter.
    if (pos >= maxLength && rules.completes_when_full) return 0;
  }
}

int16_t SCRPOPUP(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t attribute, int16_t style) {
  const FrameStyle& f = kFrameStyles[style >= 0 && style <= 4 ? style : kDefaultFrameStyle];
  const uint8_t attr = attribute == -1 ? kDefaultPopupAttr : static_cast<uint8_t>(attribute & 0xFF);
  const int l = left - 1, t = top - 1, r = right - 1, b = bottom - 1;
  // The count of cells between the two sides: left 10 and right 20 give 9.
  const int inner = r - l - 1;
  PutRepeated(t, l, f.top_left, attr, 1);
  PutRepeated(t, r, f.top_right, attr, 1);
  PutRepeated(b, r, f.bottom_right, attr, 1);
  PutRepeated(b, l, f.bottom_left, attr, 1);
  for (int row = t + 1; row <= b - 1; ++row) {
    PutRepeated(row, l, f.vertical, attr, 1);
    PutRepeated(row, r, f.vertical, attr, 1);
  }
  PutRepeated(t, l + 1, f.horizontal, attr, inner);
  PutRepeated(b, l + 1, f.horizontal, attr, inner);
  // Blanks the interior after the frame is drawn, so the popup hides what was under it.
  for (int row = t + 1; row <= b - 1; ++row) PutRepeated(row, l + 1, ' ', attr, inner);
  return 1;
}

// Changes attributes only, leaving characters as they are. A box with left 10, top 5, right 20 and
// bottom 8 shades columns 21-22 on rows 6-8, then row 9 from column 12 to 22.
int16_t SCRSHADOW(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  const int l = left - 1, t = top - 1, r = right - 1, b = bottom - 1;
  for (int row = t + 1; row <= b; ++row) PutAttr(row, r + 1, kShadowAttr, 2);
  PutAttr(b + 1, l + 2, kShadowAttr, r + 2 - (l + 2) + 1);
  return 1;
}

}  // extern "C"
