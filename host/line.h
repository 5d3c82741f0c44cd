// A line of the board: what a call on it needs set up and torn down.
#pragma once

#include <cstdint>

#include "records.h"

namespace host {

// The speed a telnet line reports: what callers' programs and the output
// pacing expect of a fast line.
constexpr uint32_t kTelnetSpeed = 38400;

// Stores a connect speed in the line block. BaudRate is read as an unsigned
// 16-bit number, so speeds up to 65535 read as themselves and faster ones as
// 65535.
void StoreConnectSpeed(LineBlock* block, uint32_t speed);

}  // namespace host
