// State and helpers shared by the console's source files (screen
// primitives, status display, line selection). Everything here is private to
// the process: only the process that owns the console draws the status
// screen; other processes find it off.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/screen.h"
#include "records.h"

namespace linesvc {

// The flags are read and written by every thread of the process that
// updates the console, some without the status lock: atomic.
// 1 while the status screen is shown (SCRON / SCROFF, line selection).
extern std::atomic<int16_t> ScreenOn;
// The last mode given to SCRSCREENMODE; nothing reads it.
extern std::atomic<int16_t> ScreenMode;
// 1 when the status screen changed while it was off.
extern std::atomic<int16_t> ScreenDirty;
// Serialises drawing of the status screen among the process's threads.
extern Sem32 StatusLock;
// The GIS record whose counters the status screen shows (SCRINIT).
extern GisRecord* Statistics;

namespace console {

// The screen the console primitives act on: the screen of the installation
// whose GIS record SCRINIT was given, otherwise the lowest-numbered
// installation screen this process has mapped. nullptr when there is none.
platform::ScreenState* ProcessScreen();
// Makes the screen holding `record` (a GIS record) the process's console.
void ChooseScreenOf(const void* record);

// Cell operations in the screen's own 0-based rows and columns. Each does
// nothing when the process has no screen.
void PutText(int row, int col, std::string_view text, uint8_t attr);
void PutRepeated(int row, int col, uint8_t ch, uint8_t attr, int count);
void PutAttr(int row, int col, uint8_t attr, int count);
// Writes `text` cut or blank-padded to exactly `width` cells.
void PutField(int row, int col, std::string_view text, int width, uint8_t attr);
uint16_t PutCursor(int row, int col);
void CursorAt(int* row, int* col);
void ShowCursor(bool visible);

// A saved rectangle: its cells row by row, 2 bytes per cell (1-based,
// inclusive coordinates as the primitives take them).
size_t RegionBytes(int left, int top, int right, int bottom);
void SaveRegion(std::span<uint8_t> buffer, int left, int top, int right, int bottom);
void RestoreRegion(std::span<const uint8_t> buffer, int left, int top, int right, int bottom);

// The text of a NUL-terminated string, or an empty one for nullptr.
std::string_view TextOf(const char* text);

// Where a line's slot is drawn on the status screen (0-based): its row, the
// columns of its name and of its status. The line number stands 3 columns
// left of the name.
struct SlotPlace {
  int row;
  int name_col;
  int status_col;
};
SlotPlace PlaceOfSlot(int slot);  // slot 1-24

// The status screen (status.cc), used by line selection. The lock is the
// status screen's per-process RAM semaphore; the draws assume it is held.
void LockStatus();
void UnlockStatus();
void DrawStatusScreen(bool full);

}  // namespace console
}  // namespace linesvc
