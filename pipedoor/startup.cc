// Start-up: the command line, the installation's segments and the line's
// door semaphore, and the start-up messages.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "installation/installation.h"
#include "pipedoor/door.h"
#include "platform/errors.h"
#include "platform/shm.h"

namespace pipedoor {
namespace {

constexpr size_t kLineArgumentLength = 4;

int g_sysop_out = -1;  // the standard output the shell was started with

// Attaches one segment of the installation at its fixed address.
bool Attached(int installation, install::SegmentIndex index, size_t* size = nullptr) {
  return install::AttachSegment(installation, index, size) == platform::kNoError;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine command;
  if (argc > 1) command.line_argument = argv[1];
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      command.program = arg;
      break;
    }
    if (arg[1] == 'i') command.input_forwarding = true;
  }
  return command;
}

int DecimalPair(std::string_view pair) {
  int value = 0;
  for (char c : pair) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

int AttachLine(const CommandLine& command, LineBlock** block) {
  if (command.line_argument.size() != kLineArgumentLength) return kBadLineArgument;
  const int installation = DecimalPair(command.line_argument.substr(0, 2));
  const int line = DecimalPair(command.line_argument.substr(2, 2));

  const std::string sem_name = install::DoorSemName(installation, line);
  // A missing segment ends the start-up; the door semaphore, if the host
  // made one, is still opened so that the clean-up tells the host the shell
  // has ended.
  const auto missing = [&sem_name](int code) {
    OpenDoorSem(sem_name);
    return code;
  };
  size_t blocks_size = 0;
  if (!Attached(installation, install::kSegBport, &blocks_size)) return missing(kNoLineBlocks);
  if (!Attached(installation, install::kSegUser)) return missing(kNoUserRecords);
  if (!Attached(installation, install::kSegGis)) return missing(kNoGisRecord);
  if (!Attached(installation, install::kSegPage)) return missing(kNoPageTexts);
  // The sysop's screen is optional: without it output is not mirrored there.
  Attached(installation, install::kSegScreen);

  auto* blocks = static_cast<LineBlock*>(install::SegmentAddress(installation, install::kSegBport));
  if (OpenDoorSem(sem_name) != platform::kNoError) return kNoDoorSem;
  // A line number beyond the segment's blocks has no line block to serve.
  if (static_cast<size_t>(line + 1) * kLineBlockSize > blocks_size) return kNoLineBlocks;
  *block = blocks + line;
  return kInitOk;
}

void KeepSysopOutput() { g_sysop_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); }

void Report(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
  if (g_sysop_out < 0) return;
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = write(g_sysop_out, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace pipedoor
