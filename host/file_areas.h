// The file areas of the board for a logged-on caller: choose an area, list
// its files with their descriptions, and (for the sysop) add a file entry.
#pragma once

#include "host/services.h"

namespace host {

// Runs the file menu on the caller's line until the caller quits it or the call ends.
void FileMenu(BoardServices& board, const CallerLine& line);

}  // namespace host
