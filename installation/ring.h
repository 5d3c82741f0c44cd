// Both sides of a line's two input rings, which live in its line block: the
// serial ring (128 16-bit entries, filled by the line's reader thread) and
// the local ring (64 bytes, filled with the sysop's keys). Producers put
// bytes under the ring's semaphore and then post the ring's event; the one
// consumer of a line takes them. Each ring's positions follow one rule: a
// position standing at the ring's end means its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "records.h"

namespace install {

// ---- producers ----

// Adds bytes under the ring's semaphore and then posts `event` once (when
// anything was added). Returns how many fit; the rest is not taken.
size_t PutSerial(LineBlock* block, std::span<const uint8_t> bytes, Sem32* event);
size_t PutLocal(LineBlock* block, std::span<const uint8_t> bytes, Sem32* event);

// ---- the consumer ----
// Each call takes the ring's semaphore for a few field accesses.

bool SerialHasInput(LineBlock* block);
bool LocalHasInput(LineBlock* block);

// The next entry without taking it (the caller has checked the count).
// Local bytes come out sign-extended, serial entries unchanged.
int16_t PeekSerial(LineBlock* block);
int16_t PeekLocal(LineBlock* block);

// Takes the next entry. The serial read position wraps right after the
// read; the local one is left at the end and wraps before the next read.
int16_t TakeSerial(LineBlock* block);
int16_t TakeLocal(LineBlock* block);

}  // namespace install
