// One caller's call on a line, on the line's session thread: the terminal
// questions, log-on (or sign-up), the main menu, and log-off.
#pragma once

#include "host/services.h"

namespace host {

// Returns when the call is over; the line's CallState is 0 then.
void RunCallerSession(BoardServices& board, const CallerLine& line);

}  // namespace host
