// What the command readers (cmdstack.cc) use of the line reader
// (lineinput.cc).
#pragma once

#include "records.h"

namespace linesvc {

// After an inactivity time-out: the first time a warning, the second time a
// disconnect (CallState 0); nothing but clearing the stack when the call is
// already over.
void HandleInactivity(LineBlock* b);

}  // namespace linesvc
