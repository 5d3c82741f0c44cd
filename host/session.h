// One caller's call on a line, on the line's session thread: the terminal
// questions, log-on (or sign-up), the main menu, and log-off.
#pragma once

namespace host {

class Board;

// Returns when the call is over; the line's CallState is 0 then.
void RunCallerSession(Board* board, int line, bool local);

}  // namespace host
