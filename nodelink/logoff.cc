// /OFF: ends the call. The main program finds CallState 0 when its reader
// wakes, says goodbye and hangs up; nothing is written here.
#include "nodelink.h"
#include "platform/sem.h"

extern "C" int16_t GLOLOGOFF(LineBlock* /*lines*/, LineBlock* lineBlock) {
  lineBlock->CallState = kCallStateNone;
  platform::SemClear(&lineBlock->AttnSem);
  return 1;
}
