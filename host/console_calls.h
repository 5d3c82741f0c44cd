// The sysop's hand on a call from the console: ending it (the caller reads
// the sysop's message first) and giving or taking minutes of its time.
#pragma once

#include <string>

#include "host/services.h"

namespace host {

// Ends the call on `line`; `message`, when not empty, reaches the caller as
// a message from the system operator before the call ends. What the sysop's
// log says.
std::string EndCallOnLine(BoardServices& board, int line, std::string message);
// Adds `minutes` to the call on `line` (a negative number takes them); the
// caller is told. What the sysop's log says.
std::string ChangeCallTime(BoardServices& board, int line, int minutes);

// The dialogues of the hot keys.
void EndCallDialogue(BoardServices& board);
void CallTimeDialogue(BoardServices& board);

}  // namespace host
