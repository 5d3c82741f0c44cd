// The file areas of the board for a logged-on caller: choose an area, list
// its files with their descriptions, and (for the sysop) add a file entry.
#pragma once

namespace host {

class Board;

// Runs the file menu on `line` until the caller quits it or the call ends.
void FileMenu(Board* board, int line);

}  // namespace host
