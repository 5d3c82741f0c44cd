// Reading a line from the caller, and prompts. The line reader is where a
// waiting caller spends most of the time, so it also watches the line: pages
// are shown when nothing is typed, chat requests are honoured, a lost carrier
// or an ended call ends the input, and time and inactivity limits apply.
#include <algorithm>
#include <cstring>
#include <string>

#include "line_words.h"
#include "linesvc.h"
#include "linesvc/cmdstack.h"
#include "linesvc/lineinput.h"
#include "platform/clock.h"

namespace {

constexpr int32_t kGraceAfterCallEnd = 200;  // seconds past the allowance
constexpr int16_t kStringIdleLimit = 240;
constexpr int16_t kWarningColour = kColourBrightRed;
constexpr char kWarning[] = "\n\r\n\r\aWarning: inactive timeout exceeded\n\r";
constexpr char kDisconnect[] = "\n\r\n\r\aError: You have been inactive for too long, disconnecting\n\r";
constexpr int32_t kPauseBeforeHangUpMs = 1000;


bool IsBackspace(int16_t c) { return c == 8 || c == 127; }
// Printable ASCII and the PC character set's printable upper half (accented
// letters, symbols, box drawing; 255 is its invisible blank), so that what a
// caller types in another alphabet is kept, not dropped.
bool IsPrintable(int16_t c) { return (c >= 32 && c <= 126) || (c >= 128 && c <= 254); }
// Only these keys count as activity: '{' to '~' do not keep a caller on.
bool IsActivityKey(int16_t c) { return c >= 32 && c <= 122; }

// The hard end of the call: 200 seconds after the allowance (and credit).
bool PastHardEnd(const LineBlock* b, int32_t t) {
  return int64_t{b->CallEnd} + b->TimeCredit + kGraceAfterCallEnd < int64_t{t};
}

bool CarrierLost(LineBlock* b) { return b->LineNo != 0 && SERCONNECTED(b) == 0; }

}  // namespace

namespace linesvc {

void HandleInactivity(LineBlock* b) {
  if (CarrierLost(b) || USETM(b) == 0 || lineword::CallState::Load(b) == kCallStateNone) {
    b->CmdPending = 0;
  } else if (b->IdleStrikes == 0) {
    b->IdleStrikes = 1;
    SERCOLORWRITE(kWarning, kWarningColour, b);
  } else {
    SERCOLORWRITE(kDisconnect, kWarningColour, b);
    platform::SleepMs(kPauseBeforeHangUpMs);
    lineword::CallState::Store(b, kCallStateNone);
  }
}

}  // namespace linesvc

extern "C" {

int16_t SERREADLN(char* buffer, int16_t maxLength, int16_t idleLimit, int16_t echo, LineBlock* b) {
  int16_t n = 0;
  b->PageLines = 0;
  int32_t last_key = platform::Now();
  buffer[0] = '\0';
  for (;;) {
    const int16_t c = SERREADC(b);
    if (c == 0 && n == 0) {
      if (lineword::PagePending::Load(b) != 0) {
        USEDISPLAYPAGE(b);
        return kReadPageOrChat;
      }
      if (b->InputBreak != 0) {
        b->InputBreak = 0;
        return kReadBreak;
      }
    }
    if (c > 0) {
      if (IsActivityKey(c)) last_key = platform::Now();
      if (PastHardEnd(b, last_key)) return kReadLost;
      if (IsBackspace(c)) {
        if (n > 0) {
          if (echo) SERWRITE("\b \b", b);
          buffer[--n] = '\0';
          if (n == 0 && lineword::PagePending::Load(b) != 0) {
            USEDISPLAYPAGE(b);
            return kReadPageOrChat;
          }
        }
      } else if (c == '\r') {
        buffer[n] = '\0';
        if (lineword::PagePending::Load(b) != 0) USEDISPLAYPAGE(b);
        return n;
      } else if (n < maxLength && IsPrintable(c)) {
        if (echo) SERWRITECE(c, b);
        buffer[n++] = static_cast<char>(c);
        buffer[n] = '\0';
      }
      continue;
    }
    // Woken without a character: look around.
    if (CarrierLost(b) || lineword::CallState::Load(b) == kCallStateNone) return kReadLost;
    if (lineword::ChatRequest::Load(b) != 0) {
      USEENTERSYSOPCHAT(b);
      return kReadPageOrChat;
    }
    const int32_t now = platform::Now();
    if (PastHardEnd(b, now)) return kReadLost;
    if (b->LineNo != 0 && idleLimit != 0 && now - last_key > idleLimit) return kReadIdle;
  }
}

int16_t SERGETSTR(char* buffer, int16_t length, LineBlock* b) {
  if (b->CmdPending != 0) {
    // The whole remainder of the stack, separators included, is the answer.
    const char* next = linesvc::StackedNext(b);
    const size_t room = length > 0 ? static_cast<size_t>(length - 1) : 0;
    const size_t copied = std::min(strlen(next), room);
    memmove(buffer, next, copied);
    buffer[copied] = '\0';
    b->CmdPending = 0;
    return static_cast<int16_t>(copied);
  }
  const int16_t result = SERREADLN(buffer, length, kStringIdleLimit, 1, b);
  if (result >= 0) {
    b->IdleStrikes = 0;
    SERWRITE("\n\r", b);
    b->CmdPending = 0;
    return result;
  }
  if (result == kReadIdle) linesvc::HandleInactivity(b);
  return -1;
}

int16_t SERPROMPT(const char* text, int16_t colour, LineBlock* b) {
  if (b->CmdPending == 0) {
    if (CallerWantsColour(b)) TRMCOLOR(colour, b);
    SERWRITE(text, b);
  }
  return b->CmdPending;
}

// The delimiters stay visible: an opening one ends its piece (in the outer
// colour), a closing one begins the next piece (after the inner piece).
int16_t SERMULTICOLPROMPT(const char* text, int16_t open, int16_t close, int16_t outer,
                          int16_t inner, LineBlock* b) {
  if (b->CmdPending != 0) return b->CmdPending;
  std::string piece;
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    if (c == static_cast<uint8_t>(open)) {
      piece.push_back(*p);
      SERCOLORWRITE(piece.c_str(), outer, b);
      piece.clear();
    } else if (c == static_cast<uint8_t>(close)) {
      SERCOLORWRITE(piece.c_str(), inner, b);
      piece.assign(1, *p);
    } else {
      piece.push_back(*p);
    }
  }
  SERCOLORWRITE(piece.c_str(), outer, b);
  return 1;
}

}  // extern "C"
