// PIPEDOOR IILL [-i] [other options] program
//
// Runs `program` for the caller on line LL of installation II: its standard
// output goes to the caller, and with -i the caller's keys go to its
// standard input. Always ends with exit code 1; the host learns of the end
// through the line's door semaphore, which is cleared whatever happened.
#include <unistd.h>

#include <cstdio>

#include "line_words.h"
#include "linesvc.h"
#include "pipedoor/door.h"

namespace {

using namespace pipedoor;

constexpr int16_t kDoorColour = kColourBrightCyan;
constexpr int16_t kArgumentBufferSize = 127;  // at most 126 characters

void SetDoorColour(LineBlock* block) {
  if (CallerWantsColour(block)) TRMCOLOR(kDoorColour, block);
}

// The rest of the caller's stacked commands, if any, is the argument text.
std::string ArgumentText(LineBlock* block) {
  if (block->CmdPending == 0) return {};
  char text[kArgumentBufferSize] = {};
  if (SERGETSTR(text, kArgumentBufferSize, block) < 0) return {};
  return text;
}

// Once the child and everything it started have ended (or failed to start):
// stop taking keys, let the output pump deliver what is still in the pipe
// and end.
[[noreturn]] void FinishDoor(OutputPump* output, InputPump* input, Pipes* pipes, bool settle) {
  WaitForDescendants(settle);
  if (input != nullptr) input->Stop();
  close(pipes->in_read);
  if (!TerminationRequested()) {
    // With our own write end closed the pump reads to the end of the pipe.
    fflush(stdout);
    close(pipes->out_write);
    output->Finish();
    close(pipes->out_read);
  }
  EndProcess();
}

}  // namespace

int main(int argc, char** argv) {
  InstallCleanup();
  const CommandLine command = ParseCommandLine(argc, argv);

  LineBlock* block = nullptr;
  int code = AttachLine(command, &block);
  if (code == kInitOk && command.program == nullptr) code = kNoProgram;
  if (code != kInitOk) {
    char message[64];
    snprintf(message, sizeof message, "\nCould not initialize application (%d)\n", code);
    Report(message);
    EndProcess();
  }

  StartGuardian(block, DoorSemWord());
  BecomeSubreaper();

  Pipes pipes;
  if (!MakePipes(&pipes)) EndProcess();
  KeepSysopOutput();
  if (!RedirectStandardHandles(&pipes)) EndProcess();

  SetDoorColour(block);
  const std::vector<std::string> arguments = SplitArguments(ArgumentText(block));
  SaveMoreEnabled(block);
  if (TerminationRequested()) EndProcess();

  OutputPump output(block, pipes.out_read);
  const StartResult child = StartChild(command.program, arguments);
  if (child.pid < 0) {
    char message[600];
    snprintf(message, sizeof message, "\nError in DosExecPgm: %u %s\n",
             static_cast<unsigned>(child.error), child.module.c_str());
    Report(message);
    FinishDoor(&output, nullptr, &pipes, false);
  }
  // With input forwarding no More prompt may wait for a key that the input
  // thread would take; switched off before the output thread can write.
  if (command.input_forwarding) lineword::MoreEnabled::Store(block, 0);
  if (!output.Start()) {
    Report("\nError: Could not begin thread\n");
    KillChildGroup();
    FinishDoor(&output, nullptr, &pipes, false);
  }
  InputPump input(block, pipes.in_write);
  if (command.input_forwarding) {
    if (!input.Start()) {
      Report("\nError: Could not begin thread\n");
      KillChildGroup();
      FinishDoor(&output, nullptr, &pipes, false);
    }
  }
  FinishDoor(&output, &input, &pipes, true);
}
