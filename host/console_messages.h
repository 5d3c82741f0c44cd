// What the sysop sends to callers from the console: a page to one caller
// (kind 1, from "SysOp"), a message from the system operator to one line
// (kind 8), a notice to every caller (kind 9, its lead highlighted), and a
// break into a line's input, which makes a waiting prompt return at once.
#pragma once

#include <string>

#include "host/services.h"

namespace host {

// The texts go through USEADDPAGE; each returns what the sysop's log says.
std::string SysopPage(BoardServices& board, int line, std::string text);
std::string SysopMessage(BoardServices& board, int line, std::string text);
std::string SysopBroadcast(BoardServices& board, std::string text);
std::string SysopInputBreak(BoardServices& board, int line);

// The dialogues of the hot keys: a line, then the text.
void PageDialogue(BoardServices& board);
void MessageDialogue(BoardServices& board);
void BroadcastDialogue(BoardServices& board);
void InputBreakDialogue(BoardServices& board);

}  // namespace host
