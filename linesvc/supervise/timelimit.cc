// The time allowance of a call: every prompt loop asks USETM before it waits
// for input. Pending pages are shown first; the caller is warned once when
// less than five minutes are left and the call is ended when the time is up.
#include <cstdio>

#include "line_words.h"
#include "linesvc.h"
#include "linesvc/supervise/supervise.h"
#include "platform/clock.h"
#include "platform/sem.h"

namespace {

using linesvc::supervise::UserOf;

constexpr int64_t kWarningWindow = 300;  // seconds

// The end of the call's allowance, credit included.
int64_t CallEndOf(const LineBlock* b) { return int64_t{b->CallEnd} + b->TimeCredit; }

bool ExemptFromLimit(const LineBlock* b) {
  const UserRecord* u = UserOf(b);
  return u != nullptr && u->UserSecurity >= kSysopSecurity;
}

void TellTimeIsUp(LineBlock* b) {
  if (CallerWantsColour(b)) TRMCOLOR(kColourBrightWhite, b);
  SERWRITE("\n\r\n\r", b);
  if ((b->CallFlags & kCallFlagAccountHasTime) != 0) {
    SERWRITE("Your maximum time limit for this call has\n\r", b);
    SERWRITE("been exceeded. Your account does, however,\n\r", b);
    SERWRITE("have time remaining for the ", b);
    SERWRITE(b->MonthLimit != 0 ? "Month.\n\r" : "Day.\n\r", b);
  } else {
    SERWRITE("Your maximum time limit for this ", b);
    SERWRITE(b->MonthLimit != 0 ? "Month has" : "Day has", b);
    SERWRITE("\n\rbeen exceeded. Please call again.\n\r", b);
  }
}

void EndCall(LineBlock* b) {
  platform::SemClear(&b->AttnSem);
  lineword::MoreEnabled::Store(b, 0);
  lineword::CallState::Store(b, kCallStateNone);
}

void WarnOnce(LineBlock* b, int64_t seconds_left) {
  b->TimeWarned = 1;
  SERCOLORWRITE("\n\r\n\rWarning: your time aloted for this call\n\r", kColourYellow, b);
  char text[80];
  snprintf(text, sizeof text, "will expire in {%d} minutes. Please finish up.\n\r",
           static_cast<int>(seconds_left / 60));
  SERMULTICOLWRITE(text, '{', '}', kColourYellow, kColourBrightWhite, b);
}

}  // namespace

extern "C" int16_t USETM(LineBlock* b) {
  const int32_t now = platform::Now();
  if (lineword::PagePending::Load(b) != 0) USEDISPLAYPAGE(b);

  const int64_t end = CallEndOf(b);
  if (end >= int64_t{now} + kWarningWindow) return 1;
  if (lineword::CallState::Load(b) == kCallStateNone) return 1;
  if (ExemptFromLimit(b)) return 1;
  if (end < now) {
    TellTimeIsUp(b);
    EndCall(b);
    return 0;
  }
  if (b->TimeWarned != 0) return 1;
  WarnOnce(b, end - now);
  return 1;
}
