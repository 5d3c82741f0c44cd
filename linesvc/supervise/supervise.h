// Helpers shared by the session-supervision sources of LINESVC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "records.h"

namespace linesvc::supervise {

// The caller's user record, or null when the line has none.
inline const UserRecord* UserOf(const LineBlock* b) { return b->User.get(); }

// Records a trace point of this library in the line block.
inline void Trace(LineBlock* b, int16_t point) {
  static constexpr char kModule[] = "LINESVC";
  static_assert(sizeof kModule <= sizeof b->TraceFile);
  char name[sizeof b->TraceFile] = {};
  memcpy(name, kModule, sizeof kModule);
  memcpy(b->TraceFile, name, sizeof name);
  b->TraceLine = point;
}

// CallFlags is shared with the main program, which sets other bits of it
// from its own threads; single bits are changed atomically. The field sits at
// an even offset of a block that starts at an even address.
inline uint16_t* CallFlagsWord(LineBlock* b) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(b) + offsetof(LineBlock, CallFlags));
}
inline void SetCallFlag(LineBlock* b, uint16_t bit) {
  __atomic_fetch_or(CallFlagsWord(b), bit, __ATOMIC_SEQ_CST);
}
inline void ClearCallFlag(LineBlock* b, uint16_t bit) {
  __atomic_fetch_and(CallFlagsWord(b), static_cast<uint16_t>(~bit), __ATOMIC_SEQ_CST);
}
inline bool CallFlagSet(LineBlock* b, uint16_t bit) {
  return (__atomic_load_n(CallFlagsWord(b), __ATOMIC_SEQ_CST) & bit) != 0;
}

// Another line's CallState, which that line's thread writes meanwhile (the
// main program does so as one atomic word): read the same way.
inline int16_t CallStateOf(LineBlock* b) {
  return __atomic_load_n(reinterpret_cast<int16_t*>(reinterpret_cast<char*>(b) + offsetof(LineBlock, CallState)),
                         __ATOMIC_SEQ_CST);
}

// A caller's name as stored: at most the field's bytes, NUL-terminated or not.
inline size_t BoundedLength(const char* text, size_t room) {
  const void* nul = memchr(text, '\0', room);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : room;
}

}  // namespace linesvc::supervise
