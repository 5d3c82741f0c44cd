/*
 * Drives the console in tests: keys go into the process's console keyboard queue, and screen cells
 * are read back through a Screen view of the shared state.
 */
#include "support/headless_console.h"

#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace testsupport {

using namespace platform;

void HeadlessConsole::PressKey(int16_t code) { ConsoleKeyPush(code); }

void HeadlessConsole::Type(std::string_view text) {
  // Casting through uint8_t keeps bytes of 0x80 and above as codes 128 to 255 rather than negative
  // values.
  for (char c : text) ConsoleKeyPush(static_cast<int16_t>(static_cast<uint8_t>(c)));
}

ScreenCell HeadlessConsole::Cell(int row, int col) const {
  ScreenCell cell{};
  Screen(screen_).ReadCells(row, col, {&cell, 1});
  return cell;
}

std::string HeadlessConsole::RowBytes(int row) const {
  ScreenCell cells[kScreenColumns];
  size_t read = 0;
  // The string holds as many bytes as cells were read.
  Screen(screen_).ReadCells(row, 0, cells, &read);
  std::string out;
  for (size_t i = 0; i < read; ++i) out.push_back(static_cast<char>(cells[i].ch));
  return out;
}

std::string HeadlessConsole::RowText(int row) const {
  std::string out;
  // Each byte becomes its code page 437 glyph, encoded as UTF-8.
  for (char c : RowBytes(row)) AppendUtf8(Cp437Glyph(static_cast<uint8_t>(c)), &out);
  return out;
}

}  // namespace testsupport
