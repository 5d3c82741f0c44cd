// The sysop's screen: 80 x 25 cells of (code page 437 character, PC text
// attribute) with a cursor, living in a shared segment of the installation
// (installation/segments.h names and places it). Every process that attaches the installation writes to the same
// screen, so output mirrored by any process (a door's included) reaches what
// the sysop sees; the console owner renders it.
//
// The operations are those of a PC text-mode video service: write and read
// runs of cells, characters with one attribute, repeated cells or attributes,
// scroll a rectangle, cursor position and shape, and the teletype write
// (platform/teletype.h). Each operation is atomic with respect to the others
// (a process-shared robust mutex inside the segment) and bumps the change
// counter, a futex word the renderer waits on.
//
// Rows and columns here are 0-based. A run of cells starts at (row, column)
// and continues on the following rows; it stops at the end of the screen.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/teletype.h"

namespace platform {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr uint8_t kDefaultAttr = 0x07;  // light grey on black

// Video service result codes for a position off the screen.
constexpr uint16_t kErrVioRow = 358;
constexpr uint16_t kErrVioCol = 359;

struct ScreenCell {
  uint8_t ch;
  uint8_t attr;
  bool operator==(const ScreenCell&) const = default;
};

// Cursor shape as the video service describes it: scan lines `start` to
// `end`, `width` 1, and `attr` -1 for a hidden cursor (0 visible).
struct CursorShape {
  int16_t start;
  int16_t end;
  int16_t width;
  int16_t attr;
};

// The segment's contents. Only the functions below touch it.
struct ScreenState {
  uint32_t magic;     // set once the creator has laid the screen out
  uint32_t changes;   // change counter (futex word): bumped by every writer
  uint32_t watchers;  // renderers waiting on `changes`
  uint32_t bells;     // BEL characters written so far
  pthread_mutex_t mutex;
  int16_t row;
  int16_t col;
  CursorShape cursor;
  TeletypeState tty;
  ScreenCell cells[kScreenRows][kScreenColumns];
};

// A consistent copy of the screen for a renderer.
struct ScreenSnapshot {
  uint32_t changes;
  uint32_t bells;
  int16_t row;
  int16_t col;
  CursorShape cursor;
  ScreenCell cells[kScreenRows][kScreenColumns];
};

constexpr size_t kScreenSegmentSize = sizeof(ScreenState);

// Lays a fresh screen out in the segment's memory: blanks in light grey on
// black, cursor at the top left, visible, teletype reset. Only the creator
// calls it, before any other process attaches.
void ScreenInitialize(ScreenState* state);

// The screen laid out at `memory` (a mapped screen segment), or nullptr
// while its creator has not initialised it yet.
ScreenState* ScreenReady(void* memory);

class Screen {
 public:
  explicit Screen(ScreenState* state) : s_(state) {}

  // Teletype write at the cursor (platform/teletype.h).
  void WriteTeletype(std::span<const uint8_t> bytes);

  // Cells, characters and attributes in runs from (row, col). Each returns
  // 0, or kErrVioRow / kErrVioCol when the start is off the screen.
  uint16_t WriteCells(int row, int col, std::span<const ScreenCell> cells);
  uint16_t WriteChars(int row, int col, std::span<const uint8_t> chars, uint8_t attr);
  uint16_t WriteCharsOnly(int row, int col, std::span<const uint8_t> chars);
  uint16_t FillCells(int row, int col, ScreenCell cell, int count);
  uint16_t FillAttr(int row, int col, uint8_t attr, int count);
  // Reads up to out.size() cells; *read (may be null) gets how many.
  uint16_t ReadCells(int row, int col, std::span<ScreenCell> out, size_t* read = nullptr) const;

  // Scrolls the rectangle (inclusive, clipped to the screen) up or down by
  // `lines`, filling the rows that open up with `fill`; lines < 0 or at
  // least the rectangle's height clears it.
  uint16_t ScrollUp(int top, int left, int bottom, int right, int lines, ScreenCell fill);
  uint16_t ScrollDown(int top, int left, int bottom, int right, int lines, ScreenCell fill);

  uint16_t SetCursor(int row, int col);
  void GetCursor(int* row, int* col) const;
  void SetCursorShape(const CursorShape& shape);
  CursorShape GetCursorShape() const;

  void Snapshot(ScreenSnapshot* out) const;
  uint32_t Changes() const;
  // Waits until the change counter differs from `seen`: true, or false when
  // the limit (ms, -1 = none) passes first.
  bool WaitForChange(uint32_t seen, int32_t timeout_ms) const;

  ScreenState* state() const { return s_; }

 private:
  ScreenState* s_;
};

}  // namespace platform
