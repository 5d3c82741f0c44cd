// What the line I/O core reads of a line's caller: the user record, the
// terminal kind, the page length and the bell setting.
#pragma once

#include <cstdint>

#include "records.h"

namespace linesvc {

// A line block without a user record is served as a plain terminal without
// paging.
inline const UserRecord* CallerOf(const LineBlock* b) { return b->User.get(); }

// UserColor 1: ANSI colour and cursor control.
inline bool AnsiTerminal(const LineBlock* b) {
  const UserRecord* u = CallerOf(b);
  return u != nullptr && u->UserColor == kUserColorAnsi;
}

inline int PageLength(const LineBlock* b) {
  const UserRecord* u = CallerOf(b);
  return u != nullptr ? u->UserPageLength : 0;
}

inline bool BeepsOff(const LineBlock* b) {
  const UserRecord* u = CallerOf(b);
  return u != nullptr && (u->UserFlags & kUserFlagNoBeep) != 0;
}

}  // namespace linesvc
