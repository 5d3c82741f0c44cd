// LINESVC: the line-services library. Every operation that concerns a caller
// takes the caller's line block, last. Results are 16-bit; nothing throws.
#pragma once

#include <cstdint>

#include "records.h"

extern "C" {

// Input queues and character input.
int16_t SERINPUTREADY(LineBlock* lineBlock);
int16_t SERPEEKBUF(LineBlock* lineBlock);
int16_t SERREADC(LineBlock* lineBlock);

}  // extern "C"
