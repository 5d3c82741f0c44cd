// A fresh installation whose shared screen the console draws on, with the
// headless backend to feed keys and read cells.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <initializer_list>
#include <string>

#include "linesvc.h"
#include "support/headless_console.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "support/test_installation.h"

namespace consoletest {

using platform::ScreenCell;

class ConsoleTest : public testsupport::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    platform::ConsoleKeyClear();
    SCROFF();  // the console state is per process and outlives a test
  }
  void TearDown() override { platform::ConsoleKeyClear(); }

  testsupport::HeadlessConsole console() const { return testsupport::HeadlessConsole(inst_.Screen()); }
  platform::Screen screen() const { return platform::Screen(inst_.Screen()); }
  // Read under the screen's lock: the console may be drawing meanwhile.
  ScreenCell Cell(int row, int col) const {
    ScreenCell cell{};
    screen().ReadCells(row, col, std::span<ScreenCell>(&cell, 1));
    return cell;
  }
  // `n` characters of a row from `col` (0-based), as code page 437 bytes.
  std::string Chars(int row, int col, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(Cell(row, col + i).ch);
    return s;
  }
  void Keys(std::initializer_list<int> keys) const {
    for (int k : keys) platform::ConsoleKeyPush(static_cast<int16_t>(k));
  }
  // Fills every cell with a pattern so that untouched cells are recognisable.
  void FillPattern(uint8_t attr) const {
    for (int row = 0; row < platform::kScreenRows; ++row)
      for (int col = 0; col < platform::kScreenColumns; ++col)
        screen().FillCells(row, col, ScreenCell{static_cast<uint8_t>('a' + (row + col) % 26), attr}, 1);
  }
  void Snapshot(platform::ScreenSnapshot* out) const { screen().Snapshot(out); }
  bool CursorHidden() const { return screen().GetCursorShape().attr == -1; }

  // Waits (on the screen's change counter) until `done` holds; false when a
  // generous safety limit passes first.
  bool WaitForScreen(const std::function<bool()>& done) const {
    for (int round = 0; round < 300; ++round) {
      const uint32_t seen = screen().Changes();
      if (done()) return true;
      screen().WaitForChange(seen, 100);
    }
    return done();
  }
};

inline bool SameCells(const platform::ScreenSnapshot& a, const platform::ScreenSnapshot& b) {
  return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0;
}

}  // namespace consoletest
