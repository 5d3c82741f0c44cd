// A line served by a serial device with a Hayes-type modem: the board sets
// the modem up, waits for RING, answers, learns the speed from the CONNECT
// code, serves the caller while carrier holds, and hangs up.
#pragma once

#include <cstdint>

#include "host/options.h"

namespace host {

class Board;

// The connect speed for a numeric CONNECT result code; 0 for codes that are
// not a CONNECT.
uint32_t ConnectSpeed(int result_code);

// Runs on the line's own thread until the board stops (the board sets the
// line's ModemAbortA to end the wait for a call).
void RunModemLine(Board* board, const SerialLineOption& option);

}  // namespace host
