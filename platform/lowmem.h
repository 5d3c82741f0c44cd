// A process-private heap below 2 GiB, for objects that a 32-bit address field
// points to (line nodes). Thread-safe; blocks come back zero-filled.
#pragma once

#include <cstddef>

namespace platform {

// nullptr when no low memory is left.
void* LowAlloc(size_t size);
void LowFree(void* p);

// True when p lies in the range a 32-bit address field can hold.
bool IsLowAddress(const void* p);

}  // namespace platform
