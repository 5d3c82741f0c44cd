// The door shell: runs a console program for the caller on one line, its
// standard output carried to the caller and, with -i, the caller's keys fed
// to its standard input. One source file per concern: start-up and attach
// (startup.cc), the pumps (pumps.cc), the tidying of the child's output
// (output_tidier.cc), the child and its process group (child.cc), clean-up
// and termination (cleanup.cc), the clean-up after a shell that could not
// run its own (guardian.cc); main.cc runs the steps.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipedoor/output_tidier.h"
#include "records.h"

namespace pipedoor {

// ---- start-up and attach (startup.cc) ----

// Codes of "\nCould not initialize application (%d)\n".
enum InitCode : int {
  kInitOk = 0,
  kBadLineArgument = 1,  // first argument not 4 characters long
  kNoLineBlocks = 2,     // line block segment missing (or the line is not in it)
  kNoUserRecords = 3,
  kNoGisRecord = 4,
  kNoDoorSem = 5,
  kNoPageTexts = 6,
  kNoProgram = 7,        // no program argument after the options
};

struct CommandLine {
  std::string_view line_argument;  // IILL; empty when missing
  bool input_forwarding = false;
  const char* program = nullptr;
};

CommandLine ParseCommandLine(int argc, char** argv);

// A pair of characters read as a decimal number: reading stops at the first
// character that is not a digit, no digit gives 0.
int DecimalPair(std::string_view pair);

// Attaches the installation's segments and opens the line's door semaphore,
// in the order that decides the code of the first failure. *block is set
// when the result is kInitOk.
int AttachLine(const CommandLine& command, LineBlock** block);

// Writes a start-up message on standard output (flushed) and, once standard
// output has become the output pipe, also on the output the shell was
// started with, so the sysop still sees it.
void Report(const char* text);
// Keeps a copy of the original standard output for Report (before the
// standard handles are replaced).
void KeepSysopOutput();

// ---- the child (child.cc) ----

struct StartResult {
  pid_t pid = -1;
  uint16_t error = 0;       // OS-style code when the start failed
  std::string module;       // what failed to load ("" when nothing was loaded)
};

// The door shell waits for every process its child starts.
void BecomeSubreaper();

// The caller's argument text split on blanks. The program is run directly,
// never through a shell, so the text cannot run anything of its own.
std::vector<std::string> SplitArguments(std::string_view text);

// Starts the program in a process group of its own, with standard input,
// output and error of this process and no other descriptor.
StartResult StartChild(const char* program, const std::vector<std::string>& arguments);

// Kills the child's process group (the child and everything it started
// that stayed in the group). Safe in a signal handler.
void KillChildGroup();

// Waits until the child and every process it started have ended (or the
// shell is asked to terminate). With `settle`, sleeps 1 second first.
void WaitForDescendants(bool settle);

// ---- the pumps (pumps.cc) ----

// Four pipe ends; -1 when closed.
struct Pipes {
  int out_read = -1;   // output pipe, ours
  int out_write = -1;  // output pipe, the child's standard output
  int in_read = -1;    // input pipe, the child's standard input
  int in_write = -1;   // input pipe, ours
};

// Creates the output pipe (128 bytes asked) and the input pipe (1 byte
// asked; Linux gives a page at least).
bool MakePipes(Pipes* pipes);

// Makes the output pipe's write end standard output and the input pipe's
// read end standard input (inherited by the child); our ends are not
// inherited.
bool RedirectStandardHandles(Pipes* pipes);

// Child -> caller: reads what the pipe holds and writes it with SERWRITE,
// as reads of 128 bytes at a time would have (the same text, the same More
// prompts, the same pieces where a cut can be seen). When the caller
// answers N at a More prompt it kills the child's group, writes a line end
// and stops; otherwise it runs until every writer of the pipe is gone.
class OutputPump {
 public:
  OutputPump(LineBlock* block, int fd) : block_(block), fd_(fd) {}
  ~OutputPump();
  bool Start();       // false when the thread cannot begin
  void Run();         // the pump itself, on the calling thread
  void Finish();      // joins the thread (or runs the pump here when none)

 private:
  bool Deliver(char* data, size_t n);
  void FitPipeToCuts();

  LineBlock* block_;
  int fd_;
  bool wide_ = false;  // the pipe is widened
  OutputTidier tidier_;
  std::thread thread_;
};

// Caller -> child: takes each key with SERREADC and writes its low byte
// (CR followed by LF) once the child has taken the byte before. A wake-up
// without a key gives the child nothing.
class InputPump {
 public:
  InputPump(LineBlock* block, int fd) : block_(block), fd_(fd) {}
  ~InputPump();
  bool Start();
  // Stops the thread (waking it from its wait for a key) and joins it.
  void Stop();

 private:
  void Run();
  bool Deliver(uint8_t byte);

  LineBlock* block_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Starts a pump thread with the termination signals blocked in it, so they
// reach the main thread. False when the thread cannot begin.
bool StartPumpThread(std::thread* thread, std::function<void()> body);

// ---- clean-up and termination (cleanup.cc) ----

// The signals whose default action would end the shell without its
// clean-up (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, ...): each ends it in
// order instead, on the main thread.
std::span<const int> EndingSignals();
// Registers the clean-up routine (also for exit() from anywhere), the
// handlers of the ending signals, and ignores SIGPIPE (a write to a pipe
// whose reader is gone fails instead of ending the shell).
void InstallCleanup();
// Opens the door semaphore that the clean-up routine clears.
uint16_t OpenDoorSem(std::string_view name);
// Remembers the line's MoreEnabled; EndProcess puts it back.
void SaveMoreEnabled(LineBlock* block);
bool TerminationRequested();
// The child's process group, for the kills (0: none).
extern std::atomic<pid_t> g_child_group;
// Puts MoreEnabled back, runs the clean-up and ends with exit code 1.
[[noreturn]] void EndProcess();
// The open door semaphore (null while not open).
Sem32* DoorSemWord();

// ---- the guardian (guardian.cc) ----

// Starts a process outside the shell's process tree that does the clean-up
// should the shell end without running it (SIGKILL, a crash): puts
// MoreEnabled back, kills the child's group, clears the door semaphore.
// Must come before the shell becomes the subreaper of its descendants.
// When it cannot start, the shell works on without it.
void StartGuardian(LineBlock* block, Sem32* door_sem);
// What the guardian needs to know for that clean-up.
void GuardianNoteMoreEnabled(int16_t value);
void GuardianNoteChildGroup(pid_t group);
// The shell has cleaned up itself: the guardian ends without doing anything.
void DismissGuardian();

}  // namespace pipedoor
