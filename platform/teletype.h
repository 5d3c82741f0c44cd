// The teletype of the sysop's screen: interprets the bytes that callers are
// sent, the way an ANSI-BBS terminal would, onto the shared screen's cells.
//
//   CR      cursor to column 1
//   LF      cursor one row down (same column); at the bottom row the screen
//           scrolls up one row and the new row is blank in the current attribute
//   BS      cursor one column left, nothing erased; stays at column 1
//   BEL     counted in the screen's bell counter for the renderer to sound
//   TAB     cursor to the next multiple of 8 columns, wrapping like a character
//   ESC [ params final   a control sequence (below); other ESC pairs show the
//           ESC glyph and then the byte
//   any other byte (0-255) is shown as its code page 437 glyph in the current
//   attribute; after the last column the cursor wraps to the next row at once
//
// Control sequences (parameters are decimal, separated by ";", an empty one
// counts as 0; a sequence may be split over any number of writes, and other
// writers' bytes continue it, as on a real terminal):
//   m        select graphic rendition: 0 reset (light grey on black), 1 bright,
//            2/22 normal intensity, 5/6 blink, 25 no blink, 7 reverse,
//            8 concealed, 30-37 foreground, 39 default foreground, 40-47
//            background, 49 default background, 90-97 bright foreground
//   H f      cursor to row;column (1-based, defaults 1, clamped to the screen)
//   A B C D  cursor up, down, right, left by n (default 1), stopping at the edge
//   J        erase: 0 cursor to end of screen, 1 start to cursor, 2 all and home
//   K        erase in line: 0 cursor to end, 1 start to cursor, 2 whole row
//   s u      save and restore the cursor position
// Other final bytes, and sequences with a private marker (ESC [ ? 7 h), are
// read and ignored, and so is a sequence longer than the parameter buffer.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

constexpr int kTeletypeSequenceMax = 32;

// The interpreter's state, kept with the screen it writes to so that every
// process continues the same sequence.
struct TeletypeState {
  uint8_t attr;    // attribute of written characters and erased cells
  uint8_t phase;   // text, after ESC, inside ESC [
  uint8_t length;  // bytes collected in `sequence`
  uint8_t overflow;  // the sequence outgrew `sequence`: it is read to its end and ignored
  int16_t saved_row;
  int16_t saved_col;
  char sequence[kTeletypeSequenceMax];  // parameter and intermediate bytes
};

struct ScreenState;

// Applies the bytes to the screen. The caller holds the screen's lock.
void TeletypeWrite(ScreenState* screen, std::span<const uint8_t> bytes);

// Resets the interpreter: current attribute light grey on black, no
// sequence in progress, saved position top-left.
void TeletypeReset(TeletypeState* tty);

}  // namespace platform
