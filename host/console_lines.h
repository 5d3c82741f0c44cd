// Every line of the board on the console, in pages of the screen's height:
// the status table holds lines 1 to 24 only, so a board with more lines is
// seen whole here (number, caller, where the caller is, minutes left),
// redrawn as calls change. PgDn and PgUp turn the pages; Esc or Enter goes
// back to the status screen.
#pragma once

#include <string>

#include "host/services.h"

namespace host {

// A row of the list for `line`, as shown.
std::string LineRow(BoardServices& board, int line);

void ShowAllLines(BoardServices& board);

}  // namespace host
