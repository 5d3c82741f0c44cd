// Callers meeting on the board: a chat between two callers, and a caller
// with sysop security watching another line.
//
// Chat: the main menu's C asks another caller by name (a message page,
// "NAME asks you to chat: type C at the main menu to chat"; refused like
// any caller's page when the other ignores pages); the other caller's C
// takes the request up. Each line's output is then copied to the other
// through the line link, so each sees what the other types, letter by
// letter, until either presses Esc or types /quit (or /q) on a line of its
// own, or hangs up. Pages from third callers still arrive, shown only to
// the caller they are for.
//
// Watch: the main menu's V (sysop security) asks for a line number and
// shows, on the watcher's own line, everything that line's caller sees
// (a one-way link: the watcher's keys stay on the watcher's line) until
// Esc or Q, or until that call ends.
#pragma once

#include "host/services.h"

namespace host {

// The main menu's C.
void ChatCommand(BoardServices& board, const CallerLine& line);
// The main menu's V.
void WatchCommand(BoardServices& board, const CallerLine& line);
// The call on the line is ending: its chat, watch or request ends, and the
// other side is told.
void EndCallerLinks(LineBlock* block);

}  // namespace host
