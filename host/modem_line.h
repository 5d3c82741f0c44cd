// A line served by a serial device with a Hayes-type modem: the board sets
// the modem up, waits for RING, answers, learns the speed from the CONNECT
// code, serves the caller while carrier holds, and hangs up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/options.h"
#include "host/services.h"

namespace host {

// The connect speed for a numeric CONNECT result code; 0 for codes that are
// not a CONNECT.
uint32_t ConnectSpeed(int result_code);

// Runs on the line's own thread until the board stops (the board sets the
// line's ModemAbortA to end the wait for a call). `serve_call` serves a
// connected caller and returns when the call is over. A loopback modem
// takes its telephone calls, with telnet, on the option's dial port (or a
// free one) of `phone_address`.
void RunModemLine(BoardServices& board, const SerialLineOption& option, const std::string& phone_address,
                  const std::function<void()>& serve_call);

}  // namespace host
