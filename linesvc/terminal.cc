// Terminal control: colour numbers and cursor requests turned into ANSI
// sequences for ANSI callers, into nothing (or a plain substitute) for the
// others. Everything goes out through the fan-out and counts no lines.
#include <cstdio>
#include <string_view>

#include "linesvc.h"
#include "linesvc/caller.h"
#include "linesvc/output.h"
#include "platform/clock.h"

namespace linesvc {
namespace {

constexpr int32_t kRecentPageSeconds = 5;

// "ESC[" [high ";"] ("1;" n-64 | "0;" n | nothing) "m" for a colour number:
// low byte n (64 added for bright), optional high byte sent first.
std::string_view ColourSequence(int colour, char (&buf)[20]) {
  int len = snprintf(buf, sizeof buf, "\x1b[");
  int n = colour;
  if (colour >= 256) {
    len += snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "%d;", colour >> 8);
    n = colour & 0xFF;
  }
  if (n >= 64) {
    len += snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "1;%d", n - 64);
  } else if (n != 0 || colour < 256) {
    len += snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "0;%d", n);
  }
  buf[len++] = 'm';
  return std::string_view(buf, static_cast<size_t>(len));
}

bool PageQueuedRecently(const LineBlock* b) {
  const auto age = static_cast<int32_t>(static_cast<uint32_t>(platform::Now()) -
                                        static_cast<uint32_t>(b->LastPageTime));
  return age < kRecentPageSeconds;
}

}  // namespace
}  // namespace linesvc

extern "C" {

int16_t TRMCOLOR(int16_t colour, LineBlock* b) {
  b->CurColour = colour;
  if (!linesvc::AnsiTerminal(b)) return 0;
  char buf[20];
  linesvc::Send(linesvc::ColourSequence(colour, buf), b);
  return 1;
}

int16_t TRMCLRSCR(LineBlock* b) {
  if (b->LineNo != 0) linesvc::WriteText("\n\r\n\r\n\r", b);
  if (linesvc::PageQueuedRecently(b)) SERPAUSE(b);
  linesvc::Send(linesvc::AnsiTerminal(b) ? std::string_view("\x1b[2J") : std::string_view("\f"), b);
  b->PageLines = 1;
  return 1;
}

int16_t TRMPOSN(int16_t column, int16_t row, LineBlock* b) {
  if (!linesvc::AnsiTerminal(b)) return 0;
  char buf[20];
  const int len = snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, column);
  linesvc::Send(std::string_view(buf, static_cast<size_t>(len)), b);
  return 1;
}

int16_t TRMDOWN(int16_t count, LineBlock* b) {
  if (!linesvc::AnsiTerminal(b)) return 1;
  char buf[10];
  const int len = snprintf(buf, sizeof buf, "\x1b[%dB", count);
  linesvc::Send(std::string_view(buf, static_cast<size_t>(len)), b);
  return 0;
}

int16_t TRMCLEAREOL(LineBlock* b) {
  if (!linesvc::AnsiTerminal(b)) return 1;
  linesvc::Send("\x1b[K", b);
  return 0;
}

int16_t TRMBEEP(LineBlock* b) {
  if (linesvc::BeepsOff(b)) return 0;
  return OUTPUTALL("\a", 1, b);
}

}  // extern "C"
