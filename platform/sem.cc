#include "platform/sem.h"

#include <cstdlib>

#include "platform/errors.h"
#include "platform/futex.h"

namespace platform {
namespace {

constexpr uint16_t kSetBit = 1;
constexpr uint16_t kGenerationStep = 2;

// The futex word of a semaphore field: the aligned 32-bit word that starts at
// the first 4-byte boundary inside the field. Its low half (little-endian) is
// the semaphore's state.
uint32_t* FutexWord(const Sem32* sem) {
  auto a = reinterpret_cast<uintptr_t>(sem);
  if (a & 1) abort();  // a semaphore field on an odd address is a layout bug
  return reinterpret_cast<uint32_t*>((a + 3) & ~uintptr_t{3});
}

uint16_t* StateHalf(const Sem32* sem) { return reinterpret_cast<uint16_t*>(FutexWord(sem)); }

uint16_t LoadState(const Sem32* sem) { return __atomic_load_n(StateHalf(sem), __ATOMIC_ACQUIRE); }

uint32_t LoadWord(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

uint16_t StateOf(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }

bool IsClear(uint16_t state) { return (state & kSetBit) == 0; }

bool CompareExchange(Sem32* sem, uint16_t* expected, uint16_t desired) {
  return __atomic_compare_exchange_n(StateHalf(sem), expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

// Applies next(state) atomically and wakes every waiter.
template <typename Next>
void UpdateAndWake(Sem32* sem, Next next) {
  uint16_t s = LoadState(sem);
  while (!CompareExchange(sem, &s, next(s))) {
  }
  futex::WakeAll(FutexWord(sem));
}

}  // namespace

uint16_t SemRequest(Sem32* sem, int32_t timeout_ms) {
  const futex::Deadline deadline = futex::Deadline::After(timeout_ms);
  uint32_t* word = FutexWord(sem);
  for (;;) {
    uint32_t w = LoadWord(word);
    uint16_t s = StateOf(w);
    if (IsClear(s)) {
      if (CompareExchange(sem, &s, s | kSetBit)) return kNoError;
      continue;
    }
    if (timeout_ms == kNoWait) return kErrSemTimeout;
    if (futex::Wait(word, w, deadline) == futex::WaitResult::kTimedOut) return kErrSemTimeout;
  }
}

void SemClear(Sem32* sem) {
  UpdateAndWake(sem, [](uint16_t s) {
    return static_cast<uint16_t>((s + kGenerationStep) & ~kSetBit);
  });
}

void SemSet(Sem32* sem) { __atomic_fetch_or(StateHalf(sem), kSetBit, __ATOMIC_ACQ_REL); }

void SemPost(Sem32* sem) {
  UpdateAndWake(sem, [](uint16_t s) {
    return static_cast<uint16_t>((s + kGenerationStep) | kSetBit);
  });
}

bool SemIsSet(const Sem32* sem) { return !IsClear(LoadState(sem)); }

uint16_t SemWait(Sem32* sem, int32_t timeout_ms) {
  const futex::Deadline deadline = futex::Deadline::After(timeout_ms);
  uint32_t* word = FutexWord(sem);
  const uint16_t first = LoadState(sem);
  for (;;) {
    uint32_t w = LoadWord(word);
    uint16_t s = StateOf(w);
    if (IsClear(s) || s != first) return kNoError;
    if (timeout_ms == kNoWait) return kErrSemTimeout;
    if (futex::Wait(word, w, deadline) == futex::WaitResult::kTimedOut) return kErrSemTimeout;
  }
}

void MuxSemSnapshot(const MuxWaitList* list, MuxSnapshot* snap) {
  snap->count = list->Count > 3 ? 3 : list->Count;
  for (uint16_t i = 0; i < snap->count; ++i) snap->state[i] = LoadState(list->Entries[i].Sem.get());
}

uint16_t MuxSemWaitFrom(const MuxWaitList* list, const MuxSnapshot* snap, int32_t timeout_ms,
                        uint16_t* index) {
  const int n = snap->count;
  if (n == 0) return kErrInvalidParameter;
  const futex::Deadline deadline = futex::Deadline::After(timeout_ms);
  const uint32_t* words[3];
  uint32_t expected[3];
  for (int i = 0; i < n; ++i) words[i] = FutexWord(list->Entries[i].Sem.get());
  for (;;) {
    // One load per word: the value that decides "nothing happened" is the
    // very value the kernel compares against, so no change slips between.
    for (int i = 0; i < n; ++i) {
      expected[i] = LoadWord(words[i]);
      uint16_t s = StateOf(expected[i]);
      if (IsClear(s) || IsClear(snap->state[i]) || s != snap->state[i]) {
        *index = static_cast<uint16_t>(i);
        return kNoError;
      }
    }
    if (timeout_ms == kNoWait) return kErrSemTimeout;
    if (futex::WaitAny(words, expected, n, deadline) == futex::WaitResult::kTimedOut)
      return kErrSemTimeout;
  }
}

uint16_t MuxSemWait(const MuxWaitList* list, int32_t timeout_ms, uint16_t* index) {
  MuxSnapshot snap;
  MuxSemSnapshot(list, &snap);
  return MuxSemWaitFrom(list, &snap, timeout_ms, index);
}

}  // namespace platform
