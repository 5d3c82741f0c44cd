// NODELINK: global commands that look across all lines. LINESVC calls
// GLOPROCESS by name; NODELINK calls back into LINESVC for its input and
// output. Results are 16-bit; nothing throws.
#pragma once

#include <cstdint>

#include "records.h"

extern "C" {

// Carries out a global command ("/W", "/P", "/T", "/OFF"); nonzero when it
// recognised and handled it.
int16_t GLOPROCESS(char* command, LineBlock* lineBlock);

}  // extern "C"
