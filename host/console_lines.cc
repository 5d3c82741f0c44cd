/*
 * Shows every caller line in pages of twenty rows, redrawn about once a second while waiting for a
 * key. ShowAllLines holds the page number and turns status drawing off. DrawPage clears the screen
 * and writes one LineRow per line, colouring lines with a call. LineRow reads each line's call
 * state, user name, where and time from its block. Leaving turns status drawing on and redraws the
 * status screen.
 */
#include "host/console_lines.h"

#include <algorithm>
#include <cstdio>

#include "host/caller_where.h"
#include "host/shared_words.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace host {
namespace {

constexpr int kRowsPerPage = 20;   // rows 4 to 23 of the screen
constexpr int kFirstRow = 4;
constexpr int16_t kScreenColour = 0x1F;
constexpr int16_t kHeadColour = 0x1E;
constexpr int16_t kBusyColour = 0x1A;
constexpr int kRefreshMs = 1000;

// Pads short text with spaces and cuts long text, so each row fully covers the previous draw.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

void DrawPage(BoardServices& board, int page, int pages) {
  const int callers = board.installation().lines() - 1;
  SCRCLEAR(kScreenColour, 0);
  SCRPOPUP(1, 1, 80, 25, kScreenColour, 1);
  char title[80];
  snprintf(title, sizeof title, " All lines: page %d of %d ", page + 1, pages);
  SCRWRITE(3, 1, kHeadColour, title);
  SCRWRITE(3, 3, kHeadColour, Padded("Line  Caller                         Where                      Left", 76).c_str());
  for (int i = 0; i < kRowsPerPage; ++i) {
    const int line = page * kRowsPerPage + i + 1;
    const std::string row = line <= callers ? LineRow(board, line) : std::string();
    // Any state but none is busy, including a caller still logging on.
    const bool busy = line <= callers && LoadCallState(board.installation().Block(line)) != kCallStateNone;
    SCRWRITE(3, static_cast<int16_t>(kFirstRow + i), busy ? kBusyColour : kScreenColour, Padded(row, 76).c_str());
  }
  SCRWRITE(3, 25, kHeadColour, " PgDn/PgUp: pages  Esc: back ");
}

}  // namespace

std::string LineRow(BoardServices& board, int line) {
  install::Installation& inst = board.installation();
  LineBlock* b = inst.Block(line);
  const int16_t state = LoadCallState(b);
  std::string caller = "(free)", where, left;
  if (state == kCallStateLoggedOn) {
    caller = inst.User(line)->UserName;
    where = WhereOf(b);
    const int64_t seconds = int64_t{b->CallEnd} + b->TimeCredit - platform::Now();
    // Rounded up like the console's other minute counts: 61 seconds shows "2 min".
    left = std::to_string(seconds > 0 ? (seconds + 59) / 60 : 0) + " min";
  } else if (state != kCallStateNone) {
    caller = "(logging on)";
  }
  char row[120];
  // Caller and where are padded and cut to 30 and 26 columns so the columns line up.
  snprintf(row, sizeof row, "%4d  %-30.30s %-26.26s %s", line, caller.c_str(), where.c_str(), left.c_str());
  return row;
}

void ShowAllLines(BoardServices& board) {
  const int callers = board.installation().lines() - 1;
  // At least one page; 45 caller lines give 3.
  const int pages = std::max(1, (callers + kRowsPerPage - 1) / kRowsPerPage);
  int page = 0;
  SCROFF();
  SCRCURSOFF();
  while (!board.stopping()) {
    DrawPage(board, page, pages);
    // The timeout returns without a key, so the page is redrawn with any calls that changed.
    const int16_t key = platform::ConsoleKeyGet(kRefreshMs);
    if (key == platform::kKeyEscape || key == platform::kKeyEnter) break;
    // The page stays within the first and last; the arrow keys turn pages too.
    if (key == platform::kKeyPgDn || key == platform::kKeyDown) page = std::min(page + 1, pages - 1);
    if (key == platform::kKeyPgUp || key == platform::kKeyUp) page = std::max(page - 1, 0);
  }
  SCRON();
  SCRREDRAW(1);
}

}  // namespace host
