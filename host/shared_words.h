// Words of a line block that several of the board's threads use at once:
// CallState, written by the line's own thread while other lines (log-on and
// log-off notices) and the board (shutdown) read it and the board ends calls
// by writing it; CallFlags, whose bits other lines test; PagePending, which
// the board reads at shutdown while the line's thread shows the pages. Each
// is a 16-bit field at an even offset of a line block that starts at an even
// address, so it is read and written as one atomic word. The other shared
// words of a line block are in line_words.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_words.h"
#include "records.h"

namespace host {

inline int16_t* CallStateWord(LineBlock* b) {
  return reinterpret_cast<int16_t*>(reinterpret_cast<char*>(b) + offsetof(LineBlock, CallState));
}

inline int16_t LoadCallState(LineBlock* b) { return __atomic_load_n(CallStateWord(b), __ATOMIC_SEQ_CST); }

inline void StoreCallState(LineBlock* b, int16_t state) {
  __atomic_store_n(CallStateWord(b), state, __ATOMIC_SEQ_CST);
}

// CallFlags: other lines test its chat bit while the line's thread starts a
// call with none set.
inline void ClearCallFlags(LineBlock* b) {
  auto* word = reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(b) + offsetof(LineBlock, CallFlags));
  __atomic_store_n(word, uint16_t{0}, __ATOMIC_SEQ_CST);
}

inline bool PagesPending(LineBlock* b) {
  const auto* word = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(b) + offsetof(LineBlock, PagePending));
  return __atomic_load_n(word, __ATOMIC_SEQ_CST) != 0;
}

static_assert(offsetof(LineBlock, CallState) % 2 == 0 && offsetof(LineBlock, CallFlags) % 2 == 0 &&
              offsetof(LineBlock, PagePending) % 2 == 0 && sizeof(LineBlock) % 2 == 0);

}  // namespace host
