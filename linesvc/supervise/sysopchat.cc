// Sysop chat: every key that reaches the line, typed by the caller or by the
// sysop at the console, is echoed until either side presses ESC. Pages are
// refused meanwhile, and the time spent is given back to the call.
#include "line_words.h"
#include "linesvc.h"
#include "linesvc/supervise/supervise.h"
#include "platform/clock.h"

namespace {

using linesvc::supervise::ClearCallFlag;
using linesvc::supervise::SetCallFlag;

constexpr int16_t kEnter = 13;
constexpr int16_t kEscape = 27;
constexpr int16_t kBackspace = 8;
constexpr int16_t kDelete = 127;

void OpenChat(LineBlock* b) {
  lineword::MoreEnabled::Store(b, 0);
  SERMULTICOLWRITE("\n\r\n\rEntering chat with System Administrater. Hit [{ESC}] to exit.\n\r\n\r",
                   '{', '}', kColourBrightCyan, kColourBrightWhite, b);
  if (CallerWantsColour(b)) TRMCOLOR(kColourBrightGreen, b);
}

// Echoes keys until ESC, the loss of carrier or the end of the call.
void EchoUntilEscape(LineBlock* b) {
  while (SERCONNECTED(b) != 0 && lineword::CallState::Load(b) != kCallStateNone) {
    const int16_t c = SERREADC(b);
    if (c <= 0) continue;  // woken without a key: look at the line again
    if (c == kEscape) break;
    if (c == kEnter) {
      SERWRITE("\r\n", b);
    } else if (c == kBackspace || c == kDelete) {
      SERWRITE("\b \b", b);
    } else {
      SERWRITECE(c, b);
    }
  }
}

void CloseChat(LineBlock* b) {
  SERCOLORWRITE("\n\rReturning to Main System...\n\r", kColourBrightWhite, b);
  if (CallerWantsColour(b)) TRMCOLOR(kColourBrightCyan, b);
  lineword::MoreEnabled::Store(b, 1);
  b->PageLines = 0;
  lineword::ChatRequest::Store(b, 0);
  ClearCallFlag(b, kCallFlagInChat);
}

}  // namespace

extern "C" int16_t USEENTERSYSOPCHAT(LineBlock* b) {
  OpenChat(b);
  const int32_t start = platform::Now();
  SetCallFlag(b, kCallFlagInChat);
  EchoUntilEscape(b);
  b->TimeCredit += platform::Now() - start;
  CloseChat(b);
  return 1;
}
