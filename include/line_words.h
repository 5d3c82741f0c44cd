// Words of a line block that several threads use at once: the line's own
// thread reads them while the board, the sysop's console, other lines, a
// door shell's threads or a modem line's thread change them (and the other
// way round). Each is a 16-bit field at an even offset of a block that starts
// at an even address, so it is read and written as one atomic word.
//
//   lineword::CallState::Load(b), lineword::MoreEnabled::Store(b, 0)
#pragma once

#include <cstddef>
#include <cstdint>

#include "records.h"

namespace lineword {

template <size_t Offset>
struct Word {
  static_assert(Offset % 2 == 0 && sizeof(LineBlock) % 2 == 0);
  static int16_t* At(const LineBlock* b) {
    return reinterpret_cast<int16_t*>(reinterpret_cast<uintptr_t>(b) + Offset);
  }
  static int16_t Load(const LineBlock* b) { return __atomic_load_n(At(b), __ATOMIC_SEQ_CST); }
  static void Store(LineBlock* b, int16_t value) { __atomic_store_n(At(b), value, __ATOMIC_SEQ_CST); }
};

using LineEnabled = Word<offsetof(LineBlock, LineEnabled)>;
using CallState = Word<offsetof(LineBlock, CallState)>;
using ChatRequest = Word<offsetof(LineBlock, ChatRequest)>;
using ModemAbortA = Word<offsetof(LineBlock, ModemAbortA)>;
using ModemAbortB = Word<offsetof(LineBlock, ModemAbortB)>;
using SysopWatch = Word<offsetof(LineBlock, SysopWatch)>;
using MoreEnabled = Word<offsetof(LineBlock, MoreEnabled)>;
using PagePending = Word<offsetof(LineBlock, PagePending)>;
using CallFlags = Word<offsetof(LineBlock, CallFlags)>;  // bits: see record_values.h
using ListingMode = Word<offsetof(LineBlock, ListingMode)>;
using LinkLine = Word<offsetof(LineBlock, LinkLine)>;

}  // namespace lineword
