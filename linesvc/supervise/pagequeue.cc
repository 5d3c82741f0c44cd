// Queuing a page into another line's six page slots. Any process of the
// installation may queue; the slots and PagePending change only under the
// target's PageSem, and the target's reader is woken through its AttnSem.
#include <algorithm>
#include <cstring>

#include "line_words.h"
#include "linesvc.h"
#include "linesvc/supervise/supervise.h"
#include "platform/clock.h"
#include "platform/sem.h"

namespace {

using linesvc::supervise::BoundedLength;
using linesvc::supervise::CallFlagSet;
using linesvc::supervise::CallStateOf;

constexpr size_t kMaxPageText = kPageTextSize - 1;  // 159 characters
constexpr char kSysopName[] = "SysOp";

// The target's block, or null when `line` is not a line of the installation.
LineBlock* TargetBlock(LineBlock* lines, int16_t line) {
  if (lines == nullptr || line < 0) return nullptr;
  const GisRecord* gis = lines->Gis.get();
  if (gis == nullptr || line >= gis->NumLines) return nullptr;
  return reinterpret_cast<LineBlock*>(reinterpret_cast<char*>(lines) +
                                      static_cast<ptrdiff_t>(line) * static_cast<ptrdiff_t>(kLineBlockSize));
}

bool ForgetApplies(int16_t kind) { return kind == kPageFromCaller || kind == kMessageFromCaller; }

// The target refuses pages of this kind from the sender's line.
bool SenderForgotten(LineBlock* target, const LineBlock* sender, int16_t kind) {
  if (sender == nullptr || !ForgetApplies(kind)) return false;
  const int16_t from = sender->LineNo;
  if (from < 0 || from >= kMaxLines) return false;  // outside the set: never forgotten
  return UURDBIT(from, target->ForgetSet) != 0;
}

bool FromCaller(int16_t kind) {
  return !(kind == kPageFromSysop || kind == kPageFromSystem || kind == kMessageFromSysop);
}

void FillSenderName(PageSlot& slot, int16_t kind, const LineBlock* sender) {
  char name[sizeof slot.SenderName] = {};
  if (kind == kPageFromSysop || sender == nullptr) {
    memcpy(name, kSysopName, sizeof kSysopName);
  } else if (const UserRecord* u = sender->User.get()) {
    const size_t n = std::min(BoundedLength(u->UserName, sizeof u->UserName), sizeof name - 1);
    memcpy(name, u->UserName, n);
  }
  memcpy(slot.SenderName, name, sizeof name);
}

// Fills the first free slot; false when all six are busy. PageSem is held.
bool FillFreeSlot(LineBlock* target, char* text, int16_t kind, const LineBlock* sender, int32_t now) {
  for (PageSlot& slot : target->PageSlots) {
    if (slot.InUse != 0) continue;
    const size_t length = strlen(text);
    if (length > kMaxPageText) text[kMaxPageText] = '\0';  // the sender's buffer is cut too
    if (char* buffer = slot.Text.get()) {
      const size_t n = std::min(length, kMaxPageText);
      memcpy(buffer, text, n);
      buffer[n] = '\0';
    }
    FillSenderName(slot, kind, sender);
    slot.FromCaller = FromCaller(kind) ? 1 : 0;
    slot.Kind = kind;
    slot.SenderLine = sender ? sender->LineNo : 0;
    slot.QueuedAt = now;
    slot.InUse = 1;
    lineword::PagePending::Store(target, 1);
    target->LastPageTime = now;
    platform::SemClear(&target->AttnSem);
    return true;
  }
  return false;
}

// A caller's page shows in the counters of the sysop's status screen.
void CountCallerPage(LineBlock* lines, const LineBlock* sender) {
  if (GisRecord* gis = lines->Gis.get()) ++gis->PagesTotal;
  const bool held = sender != nullptr && (sender->StatHoldA != 0 || sender->StatHoldB != 0);
  if (!held) SCRDISPLAYSTAT();
}

}  // namespace

extern "C" int16_t USEADDPAGE(char* text, int16_t line, int16_t kind, LineBlock* sender,
                              LineBlock* lines) {
  LineBlock* target = TargetBlock(lines, line);
  if (target == nullptr || CallStateOf(target) != kCallStateLoggedOn) return kPageNoCaller;
  if (CallFlagSet(target, kCallFlagInChat)) return kPageRefused;
  if (SenderForgotten(target, sender, kind)) return kPageForgotten;

  char empty[1] = {'\0'};
  if (text == nullptr) text = empty;
  const int32_t now = platform::Now();
  platform::SemRequest(&target->PageSem, platform::kWaitForever);
  const bool queued = FillFreeSlot(target, text, kind, sender, now);
  platform::SemClear(&target->PageSem);
  if (!queued) return kPageRefused;

  if (kind == kPageFromCaller) CountCallerPage(lines, sender);
  return kPageQueued;
}
