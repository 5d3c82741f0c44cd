// The message areas of the board for a logged-on caller: choose an area,
// read forward and backward, new messages since the last visit, messages
// addressed to the caller, write and reply.
#pragma once

namespace host {

class Board;

// Runs the message menu on `line` until the caller quits it or the call ends.
void MessageMenu(Board* board, int line);

}  // namespace host
