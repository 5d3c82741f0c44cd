// The sysop's dialogues on the console, drawn with the console primitives:
// a framed box that puts back what it covered, text fields read with
// SCRGETSTR, and the choice of a line (the selection box over the status
// table, or the line's number typed where the table does not reach).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/services.h"

namespace host {

// Colours of the dialogues (PC text attributes).
inline constexpr int16_t kDialogFrame = 0x70;   // black on light grey
inline constexpr int16_t kDialogTitle = 0x7E;   // yellow on light grey
inline constexpr int16_t kDialogText = 0x70;
inline constexpr int16_t kDialogField = 0x1F;   // bright white on blue

// A box centred on the screen, `width` columns by `height` rows from row
// `top` (1-based), with a shadow and a title on its top edge. While it is
// open the status screen is off (other threads' updates are kept, not drawn
// over it); when it closes, what it covered comes back and the status screen
// is drawn again.
class ConsoleBox {
 public:
  ConsoleBox(int width, int height, int top, std::string_view title);
  ~ConsoleBox();
  ConsoleBox(const ConsoleBox&) = delete;
  ConsoleBox& operator=(const ConsoleBox&) = delete;

  // Writes `text` on row `row` inside the box (0 is the first inner row),
  // cut to the box's inner width.
  void Text(int row, std::string_view text, int16_t attribute = kDialogText);
  // A labelled field on row `row`: what the sysop typed (Enter), or nothing
  // for Escape. `mode` is SCRGETSTR's ("" any text, "N" digits).
  std::optional<std::string> Field(int row, std::string_view label, int length, const char* mode = "",
                                   std::string_view start = {});
  // Waits for Enter (true) or Escape (false).
  static bool Confirm();
  int inner_width() const { return right_ - left_ - 1; }

 private:
  int left_, top_, right_, bottom_;
  std::vector<char> saved_;
};

// Asks which caller line is meant, under `title`: the selection box over the
// status table when every caller line is in it, else the number typed in a
// box. The line (1 and up), or -1 when the sysop gave none or one that does
// not exist.
int ChooseLine(BoardServices& board, const char* title);

// A text for the sysop's log about a line: "line 3 (Ann)".
std::string LineLabel(BoardServices& board, int line);

// True when a caller is logged on on `line`.
bool CallerOn(BoardServices& board, int line);

}  // namespace host
