// The message areas of the board for a logged-on caller: choose an area,
// read forward and backward, new messages since the last visit, messages
// addressed to the caller, write and reply.
#pragma once

#include "host/services.h"

namespace host {

// Runs the message menu on the caller's line until the caller quits it or the call ends.
void MessageMenu(BoardServices& board, const CallerLine& line);

// At log-on: "You have N new messages, M of them to you." over every area
// (nothing when there are none), and the caller's unread mail at once when
// they want it.
void MailNotice(BoardServices& board, const CallerLine& line);

}  // namespace host
