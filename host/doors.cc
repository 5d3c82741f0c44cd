#include "host/doors.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/caller_prompts.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/sem.h"

namespace host {
namespace {

// Starts the door shell for the line: the line's device stays open in the
// shell under the same descriptor number, and the line's door semaphore,
// set here, is cleared by the shell when it ends. Waits for both.
bool RunDoor(BoardServices& board, int n, const DoorSetting& door) {
  install::Installation& inst = board.installation();
  LineBlock* b = inst.Block(n);
  char line_arg[8];
  snprintf(line_arg, sizeof line_arg, "%02d%02d", inst.number() % 100, n % 100);
  std::vector<std::string> args = {board.settings().pipedoor, line_arg};
  if (door.forward_input) args.push_back("-i");
  args.push_back(door.program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  platform::SystemSem& done = inst.DoorSem(n);
  done.Set();
  const int device = b->ComHandle;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (n != 0) fcntl(device, F_SETFD, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    done.Clear();
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    done.Clear();
    return false;
  }
  // The shell clears the semaphore on its way out; if it was killed before
  // it could, it is gone all the same and the line is ours again.
  if (platform::SemIsSet(done.sem())) done.Clear();
  return true;
}

}  // namespace

void DoorMenu(BoardServices& board, const CallerLine& line) {
  const int n = line.number;
  LineBlock* b = line.block;
  const auto& doors = board.settings().doors;
  if (doors.empty()) {
    SERCOLORWRITE("\n\rThere are no doors on this board.\n\r", kColourBrightRed, b);
    return;
  }
  SERCOLORWRITE("\n\rDoors:\n\r", kColourBrightWhite, b);
  for (const auto& d : doors) {
    const std::string row = std::string("  [") + d.key + "] " + d.title + "\n\r";
    SERMULTICOLWRITE(row.c_str(), '[', ']', kColourBrightGreen, kColourBrightWhite, b);
  }
  // Asked again after a page or notice, like every prompt of the board.
  CallerPrompts io(b);
  std::string choice;
  if (!io.Word("Which door (Enter for none)? ", &choice, 10) || choice.empty()) return;
  for (const auto& d : doors) {
    if (d.key != choice[0]) continue;
    board.Log("Line " + std::to_string(n) + " opens the door " + d.title);
    if (!RunDoor(board, n, d)) SERCOLORWRITE("\n\rThat door could not be opened.\n\r", kColourBrightRed, b);
    return;
  }
  SERCOLORWRITE("No such door.\n\r", kColourBrightRed, b);
}

}  // namespace host
