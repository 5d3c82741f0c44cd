// Runs a file-transfer protocol program (sz or rz) on a caller's line: the
// line's reader is parked (SERTHREADCTL) so the program, whose standard
// input and output are the line's device, sees every byte the caller sends;
// the line's front passes bytes untranslated meanwhile. The program runs
// without a shell, in a process group of its own, and is ended with its
// group when the caller hangs up, the call's time runs out, the call is
// ended or the board stops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/services.h"

namespace host {

struct TransferCommand {
  std::vector<std::string> argv;  // the program's path first
  std::string work_dir;           // where the program runs (an upload's files land there)
  std::string error_file;         // its standard error; empty: /dev/null
};

enum class TransferEnd {
  kDone,         // the program ended with status 0
  kFailed,       // it ended otherwise (the protocol gave up, or the caller cancelled)
  kCouldNotRun,
  kCarrierLost,
  kCallEnded,    // someone else ended the call
  kTimeUp,
  kShutdown,
};

// The caller's time left on this call, in seconds (a day for callers of the
// sysop's level).
int32_t TransferSecondsLeft(const LineBlock* b);

// Runs the command on the line until it ends or is ended.
TransferEnd RunTransfer(BoardServices& board, const CallerLine& line, const TransferCommand& command);

}  // namespace host
