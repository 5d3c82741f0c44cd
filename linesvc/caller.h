// What the line I/O core reads of a line's caller and the helpers that the
// output and terminal code share inside LINESVC.
#pragma once

#include <cstdint>
#include <string_view>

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

// The fan-out for text of any length (OUTPUTALL takes at most 32767 bytes
// at a time).
void Send(std::string_view bytes, LineBlock* b);

// SERWRITE and SERCOLORWRITE on text given with its length.
int16_t WriteText(std::string_view text, LineBlock* b);
int16_t ColourWrite(std::string_view text, int16_t colour, LineBlock* b);

}  // namespace linesvc
