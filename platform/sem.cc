#include "platform/sem.h"

#include <cstdlib>

#include "platform/errors.h"
#include "platform/futex.h"

namespace platform {
namespace {

// State bits: set, "someone may be sleeping on the word", and a generation
// count in bits 2-15 that every clear and post bumps. Clears and posts only
// make the wake-up system call when a waiter marked the word.
constexpr uint16_t kSetBit = 1;
constexpr uint16_t kWaitersBit = 2;
constexpr uint16_t kGenerationStep = 4;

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

// The state without the waiters mark: what "changed since" compares.
uint16_t Core(uint16_t state) { return static_cast<uint16_t>(state & ~kWaitersBit); }

// The next generation, with the set bit as given and no waiters mark.
uint16_t NextGeneration(uint16_t state, bool set) {
  const auto next = static_cast<uint16_t>((state & ~(kSetBit | kWaitersBit)) + kGenerationStep);
  return static_cast<uint16_t>(set ? (next | kSetBit) : next);
}

bool CompareExchange(Sem32* sem, uint16_t* expected, uint16_t desired) {
  return __atomic_compare_exchange_n(StateHalf(sem), expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

// Moves to the next generation atomically and wakes every waiter, if any
// marked the word.
void NextGenerationAndWake(Sem32* sem, bool set) {
  uint16_t s = LoadState(sem);
  while (!CompareExchange(sem, &s, NextGeneration(s, set))) {
  }
  if (s & kWaitersBit) futex::WakeAll(FutexWord(sem));
}

// Marks the word as slept on before sleeping; *word_value becomes the value
// the kernel is to compare. False when the state changed meanwhile (look again).
bool MarkWaiting(Sem32* sem, uint32_t* word_value) {
  uint16_t s = StateOf(*word_value);
  if (s & kWaitersBit) return true;
  const auto marked = static_cast<uint16_t>(s | kWaitersBit);
  if (!CompareExchange(sem, &s, marked)) return false;
  *word_value = (*word_value & 0xFFFF0000u) | marked;
  return true;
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
    if (!MarkWaiting(sem, &w)) continue;
    if (futex::Wait(word, w, deadline) == futex::WaitResult::kTimedOut) return kErrSemTimeout;
  }
}

void SemClear(Sem32* sem) { NextGenerationAndWake(sem, false); }

void SemSet(Sem32* sem) { __atomic_fetch_or(StateHalf(sem), kSetBit, __ATOMIC_ACQ_REL); }

void SemPost(Sem32* sem) { NextGenerationAndWake(sem, true); }

bool SemIsSet(const Sem32* sem) { return !IsClear(LoadState(sem)); }

uint16_t SemWait(Sem32* sem, int32_t timeout_ms) {
  const futex::Deadline deadline = futex::Deadline::After(timeout_ms);
  uint32_t* word = FutexWord(sem);
  const uint16_t first = LoadState(sem);
  for (;;) {
    uint32_t w = LoadWord(word);
    uint16_t s = StateOf(w);
    if (IsClear(s) || Core(s) != Core(first)) return kNoError;
    if (timeout_ms == kNoWait) return kErrSemTimeout;
    if (!MarkWaiting(sem, &w)) continue;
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
      if (IsClear(s) || IsClear(snap->state[i]) || Core(s) != Core(snap->state[i])) {
        *index = static_cast<uint16_t>(i);
        return kNoError;
      }
    }
    if (timeout_ms == kNoWait) return kErrSemTimeout;
    bool marked = true;
    for (int i = 0; i < n && marked; ++i) marked = MarkWaiting(list->Entries[i].Sem.get(), &expected[i]);
    if (!marked) continue;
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
