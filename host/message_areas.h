// The message areas of the board for a logged-on caller: choose an area,
// read forward and backward, new messages since the last visit, messages
// addressed to the caller, write and reply.
#pragma once

#include "host/services.h"

namespace host {

// Runs the message menu on the caller's line until the caller quits it or the call ends.
void MessageMenu(BoardServices& board, const CallerLine& line);

}  // namespace host
