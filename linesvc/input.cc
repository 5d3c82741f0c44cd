// The consuming side of a line's two input rings: look whether input waits,
// peek at the next character, take the next character (blocking on the
// line's wait list when both rings are empty).
#include "line_words.h"
#include "installation/ring.h"
#include "linesvc.h"
#include "platform/sem.h"

namespace {

enum Source : uint16_t { kLocalSource = 0, kSerialSource = 1, kAttention = 2 };

// Look-ahead rule: the local ring counts for the console line and for a line
// the sysop watches.
bool LocalCountsForLookAhead(const LineBlock* b) { return b->LineNo == 0 || lineword::SysopWatch::Load(b) != 0; }

// Read rule: also on a linked line and where the host allows local input.
bool LocalCountsForRead(const LineBlock* b) {
  return LocalCountsForLookAhead(b) || lineword::LinkLine::Load(b) != kNoLink || b->LocalInputOk != 0;
}

bool LocalHasInput(LineBlock* b, bool (*counts)(const LineBlock*)) {
  return counts(b) && install::LocalHasInput(b);
}

bool RingEmpty(LineBlock* b, uint16_t source) {
  return source == kLocalSource ? !install::LocalHasInput(b) : !install::SerialHasInput(b);
}

}  // namespace

extern "C" {

int16_t SERINPUTREADY(LineBlock* b) {
  if (b->RxCount > 0) return 1;
  return (b->KbCount > 0 && LocalCountsForLookAhead(b)) ? 1 : 0;
}

int16_t SERPEEKBUF(LineBlock* b) {
  if (LocalHasInput(b, LocalCountsForLookAhead)) {
    if (const int16_t value = install::PeekLocal(b); value != 0) return value;
  }
  return install::SerialHasInput(b) ? install::PeekSerial(b) : 0;
}

int16_t SERREADC(LineBlock* b) {
  for (;;) {
    // The snapshot comes first: input added after it wakes the wait below,
    // even when it arrives between the ring checks and the wait.
    platform::MuxSnapshot snap;
    platform::MuxSemSnapshot(&b->WaitList, &snap);
    uint16_t source;
    if (LocalHasInput(b, LocalCountsForRead)) {
      source = kLocalSource;
    } else if (install::SerialHasInput(b)) {
      source = kSerialSource;
    } else {
      platform::MuxSemWaitFrom(&b->WaitList, &snap, platform::kWaitForever, &source);
      if (source == kAttention) {
        platform::SemSet(&b->AttnSem);
        return 0;
      }
      // An input event whose ring turns out empty (input meant for another
      // rule, or already taken) sends the reader back to waiting; an event
      // left clear by its producer is set again so the wait cannot spin.
      if (RingEmpty(b, source)) {
        platform::SemSet(b->WaitList.Entries[source].Sem.get());
        continue;
      }
    }
    return source == kLocalSource ? install::TakeLocal(b) : install::TakeSerial(b);
  }
}

}  // extern "C"
