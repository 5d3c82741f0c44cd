// A console owner for the terminal test: creates an installation, shows the
// status screen on its terminal and logs every key it reads as a system
// message ("Key 315"), until Alt-Q.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "installation/installation.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  const int number = argc > 1 ? std::atoi(argv[1]) : 1;
  install::Installation::RemoveNames(number);
  install::Installation inst;
  install::InstallationOptions options;
  options.lines = 4;
  if (inst.Create(number, options) != platform::kNoError) {
    std::fprintf(stderr, "cannot create installation %d\n", number);
    return 2;
  }
  platform::TerminalConsole terminal(inst.Screen());
  if (terminal.Start() != platform::kNoError) {
    std::fprintf(stderr, "no terminal\n");
    return 3;
  }
  inst.Gis()->OnlineCount = 1;
  SCRINIT(inst.Gis());
  SCRSTATUSER(1, "Sysop", "Waiting for calls");
  SCRMESSAGE("Console ready");
  for (;;) {
    const int16_t key = SCRGETKEY(0);
    if (key == platform::AltKey('q')) break;
    if (key == platform::FunctionKey(2)) {
      SCRERRORMESSAGE(0, 10, "Probe", "Press Enter");
      continue;
    }
    SCRMESSAGE(("Key " + std::to_string(key)).c_str());
  }
  terminal.Stop();
  return 0;
}
