// The sysop's user editor on the console (Alt-U): a name finds the account
// and shows its record (calls, last call, time used, level, allowances,
// standing); keys change the level and the allowances, make the caller
// choose a new password at the next log-on, lock or unlock the account or
// delete it. An empty name lists the accounts by name or by last call.
#pragma once

#include "host/services.h"

namespace host {

void UserEditorDialogue(BoardServices& board);

}  // namespace host
