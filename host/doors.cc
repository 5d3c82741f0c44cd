#include "host/doors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/caller_prompts.h"
#include "host/line_reader.h"
#include "host/shared_words.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/sem.h"

namespace host {
namespace {

// How often the board looks at a caller in a door (real time); the door's
// own end is seen at once.
constexpr auto kWatchEvery = std::chrono::milliseconds(100);
// A door's idle limit: at a prompt a silent caller is warned after 240
// seconds and disconnected 240 seconds later; a door owns the caller's
// screen, so there is no warning and the door ends after both together.
constexpr int32_t kDoorIdleSeconds = 2 * 240;
// Time for the door shell's orderly end before it is killed outright.
constexpr auto kShellEndGrace = std::chrono::seconds(5);
constexpr int32_t kPauseBeforeHangUpMs = 1000;
constexpr char kIdleDisconnect[] = "\n\r\n\r\aError: You have been inactive for too long, disconnecting\n\r";

// Why a door ended.
enum class DoorEnd {
  kFinished,     // the door ended by itself
  kCouldNotRun,  // the door shell could not be started
  kCarrierLost,
  kCallEnded,    // someone else ended the call (CallState 0)
  kTimeUp,
  kIdle,
  kShutdown,
};

// The reason to end the door now; nothing while the call goes on.
std::optional<DoorEnd> Watch(BoardServices& board, int n, LineBlock* b, int32_t door_start) {
  if (board.stopping()) return DoorEnd::kShutdown;
  if (LoadCallState(b) == kCallStateNone) return DoorEnd::kCallEnded;
  if (n != 0 && SERCONNECTED(b) == 0) return DoorEnd::kCarrierLost;
  const int32_t now = platform::Now();
  const UserRecord* user = b->User.get();
  // Callers of the sysop's level have no time limit.
  const bool limited = user == nullptr || user->UserSecurity < kSysopSecurity;
  if (limited && int64_t{b->CallEnd} + b->TimeCredit < int64_t{now}) return DoorEnd::kTimeUp;
  if (n != 0 && now - std::max(door_start, LastActivity(n)) > kDoorIdleSeconds) return DoorEnd::kIdle;
  return std::nullopt;
}

// The door shell, waited for through its pidfd: a wait ends at once when
// the shell exits, or after the given time for another look at the call.
class Shell {
 public:
  explicit Shell(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ~Shell() {
    if (pidfd_ >= 0) close(pidfd_);
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // True once the shell has ended (its status in *status).
  bool Ended(int* status) { return waitpid(pid_, status, WNOHANG) != 0; }
  // Waits until the shell ends or `limit` passes. Without a pidfd (an old
  // kernel) it just waits out the limit.
  void Await(std::chrono::milliseconds limit) {
    pollfd p{pidfd_, POLLIN, 0};
    poll(&p, pidfd_ >= 0 ? 1 : 0, static_cast<int>(limit.count()));
  }

  // Ends the shell in order (SIGTERM: it kills the door's process group and
  // clears the door semaphore), or outright when it does not go in time.
  void End() {
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + kShellEndGrace;
    int status = 0;
    while (!Ended(&status)) {
      if (std::chrono::steady_clock::now() > until) {
        // The shell's guardian then kills the door's group and clears the
        // semaphore.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        return;
      }
      Await(kWatchEvery);
    }
  }

 private:
  pid_t pid_;
  int pidfd_;
};

// Starts the door shell for the line: the line's device stays open in the
// shell under the same descriptor number, and the line's door semaphore,
// set here, is cleared by the shell when it ends. Waits for the shell while
// it watches the call: carrier loss, the end of the call or of its time,
// the idle limit and the board's shutdown end the door.
DoorEnd RunDoor(BoardServices& board, int n, const DoorSetting& door) {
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
  const pid_t board_pid = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. Should the board
    // die, the shell is asked to end (this thread waits for it as long as
    // the board lives).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != board_pid) _exit(127);
    if (n != 0) fcntl(device, F_SETFD, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    done.Clear();
    return DoorEnd::kCouldNotRun;
  }
  const int32_t door_start = platform::Now();
  Shell shell(pid);
  DoorEnd end = DoorEnd::kFinished;
  int status = 0;
  while (!shell.Ended(&status)) {
    if (const std::optional<DoorEnd> reason = Watch(board, n, b, door_start)) {
      end = *reason;
      shell.End();
      break;
    }
    shell.Await(kWatchEvery);
  }
  if (end == DoorEnd::kFinished && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    done.Clear();
    return DoorEnd::kCouldNotRun;
  }
  // The shell clears the semaphore on its way out; if it was killed before
  // it could, it is gone all the same and the line is ours again.
  if (platform::SemIsSet(done.sem())) done.Clear();
  return end;
}

// After a door the board ended: the caller is told why where it is theirs
// to know (the time limit's own message, the inactivity text).
void AfterDoor(BoardServices& board, int n, LineBlock* b, DoorEnd end) {
  switch (end) {
    case DoorEnd::kTimeUp:
      board.Log("Line " + std::to_string(n) + ": the caller's time ran out in a door");
      USETM(b);  // the message, and the end of the call
      break;
    case DoorEnd::kIdle:
      board.Log("Line " + std::to_string(n) + ": the caller was silent too long in a door");
      SERCOLORWRITE(kIdleDisconnect, kColourBrightRed, b);
      platform::SleepMs(kPauseBeforeHangUpMs);
      StoreCallState(b, kCallStateNone);
      break;
    case DoorEnd::kCarrierLost:
      board.Log("Line " + std::to_string(n) + ": the caller hung up in a door");
      break;
    default:
      break;
  }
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
    const DoorEnd end = RunDoor(board, n, d);
    if (end == DoorEnd::kCouldNotRun) {
      SERCOLORWRITE("\n\rThat door could not be opened.\n\r", kColourBrightRed, b);
    } else {
      AfterDoor(board, n, b, end);
    }
    return;
  }
  SERCOLORWRITE("No such door.\n\r", kColourBrightRed, b);
}

}  // namespace host
