// Shared lightweight semaphores: 4-byte words in shared memory, usable from
// any thread of any process that maps them.
//
// A semaphore is either set (owned) or clear. Clearing wakes every waiter;
// requesting waits until the semaphore is clear and then sets it. Zeroed
// memory holds clear semaphores.
//
// The 4 bytes of a record's semaphore field need only be 2-byte aligned (the
// old layouts put some at offsets of 2 mod 4). The state lives in the 16-bit
// half that starts at the first 4-byte boundary inside the field: bit 0 is
// the set bit, bit 1 marks that a waiter may sleep on the word (so clears
// and posts skip the wake-up call when nobody waits), bits 2-15 a
// generation count bumped by every clear and post.
// The futex word is the aligned 32-bit word that starts there; when the field
// itself is misaligned the other half of that word belongs to a neighbouring
// field, whose changes only cause a harmless re-check.
#pragma once

#include <cstdint>

#include "records.h"

namespace platform {

// Time limits, in milliseconds.
constexpr int32_t kWaitForever = -1;
constexpr int32_t kNoWait = 0;

// Waits until the semaphore is clear, then sets it. kErrSemTimeout when the
// limit passes first (kNoWait only tries).
uint16_t SemRequest(Sem32* sem, int32_t timeout_ms);

// Clears the semaphore and wakes everyone waiting on it.
void SemClear(Sem32* sem);

// Sets the semaphore (no wait; setting a set semaphore changes nothing).
void SemSet(Sem32* sem);

// Clear-and-set in one atomic step: wakes every waiter and leaves the
// semaphore set. Producers of input signal their ring's event with this.
void SemPost(Sem32* sem);

// Waits until the semaphore is clear (or was cleared or posted since the
// call began), without setting it.
uint16_t SemWait(Sem32* sem, int32_t timeout_ms);

bool SemIsSet(const Sem32* sem);

// The multiple wait over a wait list. A snapshot taken before a caller looks
// at the state that the semaphores guard makes the later wait return if any
// entry changed in between, so no signal is lost.
struct MuxSnapshot {
  uint16_t count;
  uint16_t state[3];
};

void MuxSemSnapshot(const MuxWaitList* list, MuxSnapshot* snap);

// Returns with *index = the first entry that is clear, or that was cleared or
// posted since the snapshot; blocks until there is one or the limit passes.
uint16_t MuxSemWaitFrom(const MuxWaitList* list, const MuxSnapshot* snap,
                        int32_t timeout_ms, uint16_t* index);

// Snapshot and wait in one call.
uint16_t MuxSemWait(const MuxWaitList* list, int32_t timeout_ms, uint16_t* index);

}  // namespace platform
