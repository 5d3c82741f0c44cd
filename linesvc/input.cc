// The consuming side of a line's two input rings: look whether input waits,
// peek at the next character, take the next character (blocking on the
// line's wait list when both rings are empty).
#include "linesvc.h"
#include "platform/sem.h"

namespace {

enum Source : uint16_t { kLocalSource = 0, kSerialSource = 1, kAttention = 2 };

// Look-ahead rule: the local ring counts for the console line and for a line
// the sysop watches.
bool LocalCountsForLookAhead(const LineBlock* b) { return b->LineNo == 0 || b->SysopWatch != 0; }

// Read rule: also on a linked line and where the host allows local input.
bool LocalCountsForRead(const LineBlock* b) {
  return LocalCountsForLookAhead(b) || b->LinkLine != kNoLink || b->LocalInputOk != 0;
}

// Local bytes come out sign-extended, serial entries unchanged.
int16_t LocalValue(uint8_t byte) { return static_cast<int16_t>(static_cast<int8_t>(byte)); }

class Held {
 public:
  explicit Held(Sem32* sem) : sem_(sem) { platform::SemRequest(sem_, platform::kWaitForever); }
  ~Held() { platform::SemClear(sem_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Sem32* sem_;
};

bool LocalHasInput(LineBlock* b, bool (*counts)(const LineBlock*)) {
  Held kb(&b->KbSem);
  return b->KbCount > 0 && counts(b);
}

bool SerialHasInput(LineBlock* b) {
  Held rx(&b->RxSem);
  return b->RxCount > 0;
}

// Takes one byte of the local ring; the read position is wrapped just
// before reading.
int16_t TakeLocal(LineBlock* b) {
  Held kb(&b->KbSem);
  --b->KbCount;
  uint8_t* at = b->KbTail.get();
  if (at == KbRingEnd(b)) at = KbRingStart(b);
  const int16_t value = LocalValue(*at);
  b->KbTail.set(at + 1);
  return value;
}

// The serial ring's read position; one left at the ring's end (never by
// this reader) means the start, and is not read past the ring.
uint16_t* SerialReadPosition(LineBlock* b) {
  uint16_t* at = b->RxTail.get();
  return at == RxRingEnd(b) ? RxRingStart(b) : at;
}

// Takes one entry of the serial ring; the read position wraps right after.
int16_t TakeSerial(LineBlock* b) {
  Held rx(&b->RxSem);
  --b->RxCount;
  uint16_t* at = SerialReadPosition(b);
  const auto value = static_cast<int16_t>(*at++);
  b->RxTail.set(at == RxRingEnd(b) ? RxRingStart(b) : at);
  return value;
}

bool RingEmpty(LineBlock* b, uint16_t source) {
  if (source == kLocalSource) {
    Held kb(&b->KbSem);
    return b->KbCount <= 0;
  }
  Held rx(&b->RxSem);
  return b->RxCount <= 0;
}

}  // namespace

extern "C" {

int16_t SERINPUTREADY(LineBlock* b) {
  if (b->RxCount > 0) return 1;
  return (b->KbCount > 0 && LocalCountsForLookAhead(b)) ? 1 : 0;
}

int16_t SERPEEKBUF(LineBlock* b) {
  int16_t value = 0;
  {
    Held kb(&b->KbSem);
    if (b->KbCount > 0 && LocalCountsForLookAhead(b)) {
      const uint8_t* at = b->KbTail.get();
      if (at == KbRingEnd(b)) at = KbRingStart(b);
      value = LocalValue(*at);
    }
  }
  if (value != 0) return value;
  Held rx(&b->RxSem);
  return b->RxCount > 0 ? static_cast<int16_t>(*SerialReadPosition(b)) : 0;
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
    } else if (SerialHasInput(b)) {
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
    return source == kLocalSource ? TakeLocal(b) : TakeSerial(b);
  }
}

}  // extern "C"
