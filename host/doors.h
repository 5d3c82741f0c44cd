// Doors: console programs run for a caller through the door shell.
#pragma once

#include "host/services.h"

namespace host {

// The door menu: lists the configured doors and runs the one chosen.
void DoorMenu(BoardServices& board, const CallerLine& line);

}  // namespace host
