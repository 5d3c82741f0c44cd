// The output helpers that the output and terminal code share inside LINESVC
// (output.cc): the fan-out and SERWRITE / SERCOLORWRITE on text of a known
// length.
#pragma once

#include <cstdint>
#include <string_view>

#include "records.h"

namespace linesvc {

// The fan-out for text of any length (OUTPUTALL takes at most 32767 bytes
// at a time).
void Send(std::string_view bytes, LineBlock* b);

// SERWRITE and SERCOLORWRITE on text given with its length.
int16_t WriteText(std::string_view text, LineBlock* b);
int16_t ColourWrite(std::string_view text, int16_t colour, LineBlock* b);

}  // namespace linesvc
