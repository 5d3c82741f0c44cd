// A console without a terminal, for tests: the sysop's keys are queued into
// the process's console keyboard, and the shared screen is read back as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace testsupport {

class HeadlessConsole {
 public:
  explicit HeadlessConsole(platform::ScreenState* screen) : screen_(screen) {}

  // Queues key codes for SCRGETKEY, in order.
  void PressKey(int16_t code);
  // Queues each byte of the text as a character key.
  void Type(std::string_view text);

  platform::ScreenCell Cell(int row, int col) const;  // 0-based
  // A row's characters as their Unicode glyphs in UTF-8.
  std::string RowText(int row) const;
  // A row's characters as code page 437 bytes.
  std::string RowBytes(int row) const;

 private:
  platform::ScreenState* screen_;
};

}  // namespace testsupport
