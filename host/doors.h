// Doors: console programs run for a caller through the door shell.
#pragma once

namespace host {

class Board;

// The door menu: lists the configured doors and runs the one chosen.
void DoorMenu(Board* board, int line);

}  // namespace host
