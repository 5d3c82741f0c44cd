// NODELINK: global commands that look across all lines. LINESVC's command
// readers hand every command word that begins with "/" to GLOPROCESS by
// name; NODELINK calls back into LINESVC for all its input and output.
// Results are 16-bit; nothing throws.
#pragma once

#include <cstdint>

#include "export.h"
#include "records.h"

extern "C" {

// Carries out a global command ("/W", "/P", "/T", "/OFF", compared without
// regard to case; anything may follow the compared letters). Nonzero when it
// recognised and handled the command; 0 when it is not a global command or
// the caller is not logged on (nothing was done).
BBS_EXPORT int16_t GLOPROCESS(char* command, LineBlock* lineBlock);

// The four commands; `lines` is line block 0 of the array, `lineBlock` the
// caller's own. The main program may call them directly from its menus.

// Ends the call: CallState 0 and the line's attention semaphore cleared.
// Writes nothing. Always 1.
BBS_EXPORT int16_t GLOLOGOFF(LineBlock* lines, LineBlock* lineBlock);

// Lists the callers online. 1 after writing the list; 0 when no room for the
// row buffer could be had (nothing written).
BBS_EXPORT int16_t GLOUSERSON(LineBlock* lines, LineBlock* lineBlock);

// Asks for a caller's name and a message and queues the message as a page
// on that caller's line. Always 1.
BBS_EXPORT int16_t GLOPAGEUSER(LineBlock* lines, LineBlock* lineBlock);

// Shows the current time, the log-on time, the minutes online and the
// minutes left for the call and for the day (or month). Always 1.
BBS_EXPORT int16_t GLOTIMELEFT(LineBlock* lines, LineBlock* lineBlock);

}  // extern "C"
