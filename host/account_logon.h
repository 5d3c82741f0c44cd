// What the sysop's flags on an account mean at log-on: a deleted account is
// unknown (its name free for a new sign-up), a locked one is refused, and a
// caller whose password the sysop reset chooses a new one before the menu.
#pragma once

#include "host/caller_prompts.h"
#include "host/services.h"
#include "records.h"

namespace host {

// The account is deleted: log-on treats the name as unknown.
bool AccountGone(const UserRecord& rec);
// The account is locked: the caller is told and the call goes no further.
bool RefusedAsLocked(CallerPrompts& io, const UserRecord& rec);
// When the sysop has asked for it, the caller chooses a new password (twice
// the same, at least `min_length` characters), stored at once. False when
// the call ended first or no password could be stored.
bool NewPasswordIfDue(BoardServices& board, CallerPrompts& io, UserRecord* rec, size_t min_length);

}  // namespace host
