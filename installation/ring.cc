/*
 * Implements the producer and consumer sides of a line block's two input rings with one set of
 * templates, filled in by a traits struct per ring (SerialRing, LocalRing) that names its fields,
 * capacity, entry type and the widening of an entry to int16_t. Each operation holds the ring's
 * semaphore through a Held object for its whole body. Positions are stored as Ptr32 values and
 * read through Wrapped, so a position equal to the ring's end stands for its start.
 */
#include "installation/ring.h"

#include "platform/sem.h"

namespace install {
namespace {

// The two rings differ only in their fields, entry width and how a local
// byte reads back.
struct SerialRing {
  using Entry = uint16_t;
  // Put stops storing once Count reaches this, so Count never exceeds it through Put.
  static constexpr int kCapacity = kRxRingEntries;
  // Take stores the serial read position already wrapped.
  static constexpr bool kWrapAfterTake = true;
  static Sem32* Guard(LineBlock* b) { return &b->RxSem; }
  static Ptr32<Entry>& Head(LineBlock* b) { return b->RxHead; }
  static Ptr32<Entry>& Tail(LineBlock* b) { return b->RxTail; }
  static int16_t& Count(LineBlock* b) { return b->RxCount; }
  static Entry* Start(LineBlock* b) { return RxRingStart(b); }
  static Entry* End(LineBlock* b) { return RxRingEnd(b); }
  // Bytes stored by Put come out 0-255, because the 16-bit entry keeps them without sign.
  static int16_t Value(Entry e) { return static_cast<int16_t>(e); }
};

struct LocalRing {
  using Entry = uint8_t;
  static constexpr int kCapacity = kKbRingBytes;
  // The local read position may be left equal to End, and Peek and Take wrap it before reading.
  static constexpr bool kWrapAfterTake = false;
  static Sem32* Guard(LineBlock* b) { return &b->KbSem; }
  static Ptr32<Entry>& Head(LineBlock* b) { return b->KbHead; }
  static Ptr32<Entry>& Tail(LineBlock* b) { return b->KbTail; }
  static int16_t& Count(LineBlock* b) { return b->KbCount; }
  static Entry* Start(LineBlock* b) { return KbRingStart(b); }
  static Entry* End(LineBlock* b) { return KbRingEnd(b); }
  // Console keys of 128 and more come out negative.
  static int16_t Value(Entry e) { return static_cast<int16_t>(static_cast<int8_t>(e)); }
};

// Holds a ring's semaphore for the life of the object.
class Held {
 public:
  // Waits with no timeout. The destructor clears the semaphore, so every return path of a guarded
  // function releases it.
  explicit Held(Sem32* sem) : sem_(sem) { platform::SemRequest(sem_, platform::kWaitForever); }
  ~Held() { platform::SemClear(sem_); }
  // Copying is deleted so that each request is matched by exactly one clear.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Sem32* sem_;
};

// The wrap-around rule of both rings: a position at the end is the start.
template <typename Ring>
typename Ring::Entry* Wrapped(LineBlock* b, typename Ring::Entry* at) {
  // For example, a local head left at End makes the next byte go to Start.
  return at == Ring::End(b) ? Ring::Start(b) : at;
}

template <typename Ring>
size_t Put(LineBlock* b, std::span<const uint8_t> bytes, Sem32* event) {
  size_t added = 0;
  {
    // The guard's block closes before the event is posted, so the semaphore is free by then.
    Held guard(Ring::Guard(b));
    for (uint8_t byte : bytes) {
      // Bytes that do not fit are dropped, and `added` tells the caller. For example, a 64-byte
      // ring holding 62 that is given 5 bytes stores 2 and returns 2.
      if (Ring::Count(b) >= Ring::kCapacity) break;
      typename Ring::Entry* at = Wrapped<Ring>(b, Ring::Head(b).get());
      *at = byte;
      Ring::Head(b).set(Wrapped<Ring>(b, at + 1));
      ++Ring::Count(b);
      ++added;
    }
  }
  // One post per call however many bytes were stored, and none when nothing fitted.
  if (added > 0) platform::SemPost(event);
  return added;
}

template <typename Ring>
bool HasInput(LineBlock* b) {
  Held guard(Ring::Guard(b));
  return Ring::Count(b) > 0;
}

template <typename Ring>
int16_t Peek(LineBlock* b) {
  Held guard(Ring::Guard(b));
  // Changes neither count nor tail.
  return Ring::Value(*Wrapped<Ring>(b, Ring::Tail(b).get()));
}

template <typename Ring>
int16_t Take(LineBlock* b) {
  Held guard(Ring::Guard(b));
  // The count is lowered without a check, so callers must first see HasInput true.
  --Ring::Count(b);
  typename Ring::Entry* at = Wrapped<Ring>(b, Ring::Tail(b).get());
  const int16_t value = Ring::Value(*at++);
  Ring::Tail(b).set(Ring::kWrapAfterTake ? Wrapped<Ring>(b, at) : at);
  return value;
}

}  // namespace

size_t PutSerial(LineBlock* b, std::span<const uint8_t> bytes, Sem32* event) {
  return Put<SerialRing>(b, bytes, event);
}
size_t PutLocal(LineBlock* b, std::span<const uint8_t> bytes, Sem32* event) {
  return Put<LocalRing>(b, bytes, event);
}

bool SerialHasInput(LineBlock* b) { return HasInput<SerialRing>(b); }
bool LocalHasInput(LineBlock* b) { return HasInput<LocalRing>(b); }
int16_t PeekSerial(LineBlock* b) { return Peek<SerialRing>(b); }
int16_t PeekLocal(LineBlock* b) { return Peek<LocalRing>(b); }
int16_t TakeSerial(LineBlock* b) { return Take<SerialRing>(b); }
int16_t TakeLocal(LineBlock* b) { return Take<LocalRing>(b); }

}  // namespace install
