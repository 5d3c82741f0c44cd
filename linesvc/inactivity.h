// Shared by the line reader and the command readers inside LINESVC.
#pragma once

#include "records.h"

namespace linesvc {

// After an inactivity time-out: the first time a warning, the second time a
// disconnect (CallState 0); nothing but clearing the stack when the call is
// already over.
void HandleInactivity(LineBlock* b);

// The position of the next stacked command, kept inside the command buffer
// even if the stored position was damaged.
char* StackedNext(LineBlock* b);

}  // namespace linesvc
