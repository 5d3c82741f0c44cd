// The LINESVC calls NODELINK makes that include/linesvc.h does not declare
// yet. Each declaration repeats LINESVC's signature exactly; a mismatch with
// a later declaration in linesvc.h is a compile error, not a silent fault.
#pragma once

#include <cstdint>

#include "linesvc.h"

extern "C" {

// Line input, prompts and command stacking.
int16_t SERGETSTR(char* buffer, int16_t length, LineBlock* lineBlock);
int16_t SERPROMPT(const char* text, int16_t colour, LineBlock* lineBlock);
int16_t SERGETCMD(char* out, int16_t length, LineBlock* lineBlock);

// Time limits and the page queue.
int16_t USETM(LineBlock* lineBlock);
int16_t USEADDPAGE(char* text, int16_t line, int16_t kind, LineBlock* sender, LineBlock* lines);
int16_t USELOCATECLOSEST(char* name, LineBlock* lines);

}  // extern "C"
