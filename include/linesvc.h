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

// Time strings and bit sets.
int16_t TIMESTRING(char* text, int32_t when, int16_t format);
int16_t UNIXTODOS(int32_t when, CalendarDate* date, ClockTime* clock);
int16_t UURDBIT(int16_t bit, void* set);
int16_t UU0BIT(int16_t bit, void* set);
int16_t UU1BIT(int16_t bit, void* set);

}  // extern "C"
