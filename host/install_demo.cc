// Creates an installation, shows what it holds, and walks one key through
// each input ring of a line to the reader. Stands in for the host program
// until the board itself runs.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/installation.h"
#include "linesvc.h"
#include "platform/errors.h"

int main(int argc, char** argv) {
  const int number = argc > 1 ? atoi(argv[1]) : 1;
  const int lines = argc > 2 ? atoi(argv[2]) : 4;
  host::Installation inst;
  host::InstallationOptions options;
  options.lines = lines;
  uint16_t rc = inst.Create(number, options);
  if (rc != platform::kNoError) {
    fprintf(stderr, "Cannot create installation %d with %d lines: error %u\n", number, lines, rc);
    return 1;
  }
  printf("Installation %02d: %d lines\n", number, inst.lines());
  for (int i = 0; i < inst.lines(); ++i) {
    LineBlock* b = inst.Block(i);
    printf("  line %d: block at %p, user record at %p, page texts at %p\n", b->LineNo,
           static_cast<void*>(b), static_cast<void*>(b->User.get()),
           static_cast<void*>(b->PageSlots[0].Text.get()));
  }
  LineBlock* line1 = inst.Block(1);
  const std::vector<uint8_t> serial{'H', 'i'};
  inst.PutSerial(1, serial);
  line1->SysopWatch = 1;
  const std::vector<uint8_t> local{'!'};
  inst.PutLocal(1, local);
  printf("Line 1 reads:");
  while (SERINPUTREADY(line1)) printf(" '%c'", SERREADC(line1));
  printf("\nThe console key comes first, then the modem's.\n");
  return 0;
}
