#include "host/transfer_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "host/shared_words.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/cpu_follower.h"

extern char** environ;

namespace host {
namespace {

constexpr auto kWatchEvery = std::chrono::milliseconds(100);
// After SIGTERM (lrzsz then sends the caller its cancel sequence), the group
// is killed outright after this.
constexpr auto kCancelGrace = std::chrono::seconds(2);
// After a transfer the line is handed back once the caller has been quiet
// this long, or after the limit however busy it is.
constexpr int kQuietMs = 300;
constexpr auto kSettleLimit = std::chrono::seconds(2);
constexpr int32_t kUnlimitedSeconds = 24 * 60 * 60;

// Ten CANs end a ZMODEM, YMODEM or XMODEM session at the caller's end;
// the backspaces wipe them from a terminal that shows them.
constexpr char kCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

constexpr int16_t kReaderStop = 0;
constexpr int16_t kReaderRestart = 1;

// The program in its process group, waited for through its pidfd.
class Program {
 public:
  explicit Program(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ~Program() {
    if (!reaped_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // True once the program has ended (its status in *status).
  bool Ended(int* status) {
    if (!reaped_ && waitpid(pid_, status, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }
  void Await(std::chrono::milliseconds limit) {
    pollfd p{pidfd_, POLLIN, 0};
    poll(&p, pidfd_ >= 0 ? 1 : 0, static_cast<int>(limit.count()));
  }
  // Ends the group: with SIGTERM first when the caller is still there to
  // hear the cancel, else at once.
  void End(bool gently) {
    int status = 0;
    if (gently) {
      kill(-pid_, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + kCancelGrace;
      while (!Ended(&status) && std::chrono::steady_clock::now() < until) Await(kWatchEvery);
    }
    kill(-pid_, SIGKILL);
    if (!reaped_) waitpid(pid_, &status, 0);
    reaped_ = true;
  }
  // Whatever the program left running in its group goes too.
  void KillGroup() { kill(-pid_, SIGKILL); }

 private:
  pid_t pid_;
  int pidfd_;
  bool reaped_ = false;
};

std::optional<TransferEnd> Watch(BoardServices& board, LineBlock* b) {
  if (board.stopping()) return TransferEnd::kShutdown;
  if (LoadCallState(b) == kCallStateNone) return TransferEnd::kCallEnded;
  if (SERCONNECTED(b) == 0) return TransferEnd::kCarrierLost;
  if (TransferSecondsLeft(b) <= 0) return TransferEnd::kTimeUp;
  return std::nullopt;
}

// Spawns the command with the line's device as its standard input and
// output, in a new process group, with the signals the board blocks or
// ignores back to normal. 0 when it could not be started.
pid_t Spawn(const TransferCommand& command, int device) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, command.work_dir.c_str());
  posix_spawn_file_actions_adddup2(&actions, device, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, device, STDOUT_FILENO);
  const std::string error_file = command.error_file.empty() ? "/dev/null" : command.error_file;
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);

  std::vector<std::string> args = command.argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc;
  {
    const platform::ProcessCpusForSpawn all_cpus;
    rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

// The line's device belongs to the program for as long as this lives: the
// reader parked, the front untranslated, the descriptor blocking (the
// protocol programs expect a plain blocking line). Afterwards whatever the
// caller's program still sent is dropped, so it does not reach the menu.
class LineHandOver {
 public:
  explicit LineHandOver(const CallerLine& line) : line_(line), device_(line.block->ComHandle) {
    SERTHREADCTL(kReaderStop, line_.block);
    if (line_.set_transfer) line_.set_transfer(true);
    flags_ = fcntl(device_, F_GETFL);
    if (flags_ >= 0) fcntl(device_, F_SETFL, flags_ & ~O_NONBLOCK);
  }
  ~LineHandOver() {
    if (flags_ >= 0) fcntl(device_, F_SETFL, flags_ | O_NONBLOCK);
    DropUntilQuiet();
    if (line_.set_transfer) line_.set_transfer(false);
    SERTHREADCTL(kReaderRestart, line_.block);
  }
  LineHandOver(const LineHandOver&) = delete;
  LineHandOver& operator=(const LineHandOver&) = delete;

 private:
  // The caller's program sends its last bytes (ZMODEM's "OO", cancels) as it
  // ends, and is not reading any more: the line waits until the caller has
  // been quiet a moment, dropping what comes, so that neither those bytes
  // reach the menu nor the board's next words reach a program that is going.
  void DropUntilQuiet() const {
    char junk[4096];
    const auto give_up = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{device_, POLLIN, 0};
      if (poll(&p, 1, kQuietMs) <= 0) return;
      if (read(device_, junk, sizeof junk) <= 0) return;
    }
  }

  const CallerLine& line_;
  const int device_;
  int flags_ = -1;
};

}  // namespace

int32_t TransferSecondsLeft(const LineBlock* b) {
  const UserRecord* user = b->User.get();
  if (user != nullptr && user->UserSecurity >= kSysopSecurity) return kUnlimitedSeconds;
  const int64_t left = int64_t{b->CallEnd} + b->TimeCredit - platform::Now();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, kUnlimitedSeconds));
}

TransferEnd RunTransfer(BoardServices& board, const CallerLine& line, const TransferCommand& command) {
  LineBlock* b = line.block;
  const LineHandOver hand_over(line);
  const pid_t pid = Spawn(command, b->ComHandle);
  if (pid == 0) return TransferEnd::kCouldNotRun;
  Program program(pid);
  int status = 0;
  while (!program.Ended(&status)) {
    if (const std::optional<TransferEnd> reason = Watch(board, b)) {
      program.End(*reason == TransferEnd::kTimeUp);
      return *reason;
    }
    program.Await(kWatchEvery);
  }
  program.KillGroup();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && access(command.argv[0].c_str(), X_OK) != 0)
    return TransferEnd::kCouldNotRun;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return TransferEnd::kDone;
  // A program that gave up because the caller hung up.
  if (const std::optional<TransferEnd> reason = Watch(board, b)) return *reason;
  // The caller's program may still wait for the one that gave up.
  [[maybe_unused]] const ssize_t n = write(b->ComHandle, kCancel, sizeof kCancel - 1);
  return TransferEnd::kFailed;
}

}  // namespace host
