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
#include <filesystem>
#include <optional>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include "host/caller_prompts.h"
#include "host/caller_links.h"
#include "host/caller_where.h"
#include "host/door_command.h"
#include "host/drop_files.h"
#include "host/line_reader.h"
#include "host/shared_words.h"
#include "host/user_fields.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/cpu_follower.h"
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
constexpr int32_t kUnlimitedMinutes = 24 * 60;  // told to doors for callers without a limit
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

// The board's environment for the door shell, with the door's command for
// door_exec when the door has arguments.
std::vector<std::string> DoorEnvironment(const DoorSetting& door, const std::vector<std::string>& arguments) {
  const std::string name = std::string(kDoorCommandVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, name.size()) != name) env.emplace_back(*e);
  }
  if (!arguments.empty()) env.push_back(name + JoinDoorCommand(door.program, arguments));
  return env;
}

// The caller's real time left on this call, in seconds.
int32_t SecondsLeft(const LineBlock* b) {
  const UserRecord* user = b->User.get();
  if (user != nullptr && user->UserSecurity >= kSysopSecurity) return kUnlimitedMinutes * 60;
  const int64_t left = int64_t{b->CallEnd} + b->TimeCredit - platform::Now();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, int64_t{kUnlimitedMinutes} * 60));
}

template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// City and state (or the caller's own location text), as who-is-on shows them.
std::string CallingFrom(const UserRecord& u) {
  const std::string city = Text(u.UserCity);
  const std::string where = u.UserLocation[0] != '\0' ? Text(u.UserLocation) : Text(u.UserState);
  return city + (!city.empty() && !where.empty() ? ", " : "") + where;
}

DropInfo DescribeCall(BoardServices& board, const CallerLine& line) {
  const LineBlock* b = line.block;
  const UserRecord& u = *line.user;
  DropInfo info;
  info.board_name = board.settings().board_name;
  info.sysop_name = board.settings().sysop_name;
  std::error_code ec;
  info.data_dir = std::filesystem::current_path(ec).string();  // the board works in its data directory
  info.node = line.number;
  info.handle = b->ComHandle;
  info.link = line.number == 0  ? DropInfo::Link::kLocal
              : line.address.empty() ? DropInfo::Link::kModem
                                     : DropInfo::Link::kTelnet;
  info.speed = static_cast<uint16_t>(b->BaudRate);
  info.user_name = DisplayName(u);
  info.city = CallingFrom(u);
  info.security = u.UserSecurity;
  info.seconds_left = SecondsLeft(b);
  info.time_credit_minutes = b->TimeCredit / 60;
  info.ansi = u.UserColor != kUserColorNone;
  info.page_length = u.UserPageLength;
  info.last_call_day = LastCallDay(u);
  info.logon_time = b->LogonTime;
  return info;
}

// Writes the door's drop file and gives its arguments with the placeholders
// replaced; false when the drop file cannot be written.
bool PrepareDoor(BoardServices& board, const CallerLine& line, const DoorSetting& door,
                 std::vector<std::string>* arguments) {
  DoorPlaceholders values;
  values.line = line.number;
  values.handle = line.block->ComHandle;
  const DropInfo info = DescribeCall(board, line);
  values.minutes_left = info.seconds_left / 60;
  values.drop_dir = DropDirectory(info.data_dir, line.number);
  if (door.drop_file != DropFile::kNone) {
    std::string error;
    if (!WriteDropFile(values.drop_dir, door.drop_file, info, &values.drop_file, &error)) {
      board.Log("Line " + std::to_string(line.number) + ": " + error);
      return false;
    }
  }
  arguments->clear();
  for (const std::string& a : door.arguments) arguments->push_back(ExpandPlaceholders(a, values));
  return true;
}

// Starts the door shell for the line: the line's device stays open in the
// shell under the same descriptor number, and the line's door semaphore,
// set here, is cleared by the shell when it ends. Waits for the shell while
// it watches the call: carrier loss, the end of the call or of its time,
// the idle limit and the board's shutdown end the door.
DoorEnd RunDoor(BoardServices& board, int n, const DoorSetting& door, const std::vector<std::string>& arguments) {
  install::Installation& inst = board.installation();
  LineBlock* b = inst.Block(n);
  char line_arg[8];
  snprintf(line_arg, sizeof line_arg, "%02d%02d", inst.number() % 100, n % 100);
  std::vector<std::string> args = {board.settings().pipedoor, line_arg};
  if (door.forward_input) args.push_back("-i");
  // A door with arguments of its own is started by door_exec, which the
  // environment tells the program and the arguments.
  args.push_back(arguments.empty() ? door.program : board.settings().door_exec);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = DoorEnvironment(door, arguments);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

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
    platform::RestoreProcessCpus();
    if (n != 0) fcntl(device, F_SETFD, 0);
    execve(argv[0], argv.data(), envp.data());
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
    const WhereScope where(board, b, kWhereDoorPrefix + d.title);
    // The door shell writes from a process of its own, where a linked
    // line's descriptor means nothing: no copy to a watcher meanwhile.
    const LinkHold no_link(b);
    std::vector<std::string> arguments;
    const DoorEnd end = PrepareDoor(board, line, d, &arguments) ? RunDoor(board, n, d, arguments)
                                                                 : DoorEnd::kCouldNotRun;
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
