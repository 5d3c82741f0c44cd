// What the line reader (lineinput.cc) uses of the command stack
// (cmdstack.cc).
#pragma once

#include "records.h"

namespace linesvc {

// The position of the next stacked command, kept inside the command buffer
// even if the stored position was damaged.
char* StackedNext(LineBlock* b);

}  // namespace linesvc
