// The child: started directly (no shell) in a process group of its own with
// only the standard handles; the shell is the subreaper of everything it
// starts, waits for all of them and kills them as a group.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "pipedoor/door.h"
#include "platform/errors.h"

namespace pipedoor {

std::atomic<pid_t> g_child_group{0};

namespace {

constexpr uint16_t kErrBadExeFormat = 193;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

uint16_t StartError(int err) {
  return err == ENOEXEC ? kErrBadExeFormat : platform::ErrorFromErrno(err);
}

// In the new process, before exec: only async-signal-safe calls.
[[noreturn]] void BecomeDoor(const char* program, char* const* argv, int report_fd) {
  setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  for (int sig : EndingSignals()) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Everything above the standard handles stays behind: the line's device,
  // the shell's pipe ends and anything else the shell holds.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  execv(program, argv);
  const int err = errno;
  [[maybe_unused]] ssize_t n = write(report_fd, &err, sizeof err);
  _exit(127);
}

// What the new process reported before exec; 0 when exec succeeded (the
// report pipe closed with it).
int ReadStartReport(int fd) {
  int err = 0;
  ssize_t n;
  do {
    n = read(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

void BecomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

StartResult StartChild(const char* program, const std::vector<std::string>& arguments) {
  StartResult result;
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = platform::ErrorFromErrno(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) BecomeDoor(program, argv.data(), report[1]);
  const int fork_error = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    result.error = platform::ErrorFromErrno(fork_error);
    return result;
  }
  setpgid(pid, pid);  // also here, so the group exists before anyone kills it
  g_child_group.store(pid);
  GuardianNoteChildGroup(pid);
  const int exec_error = ReadStartReport(report[0]);
  close(report[0]);
  if (exec_error != 0) {
    g_child_group.store(0);
    GuardianNoteChildGroup(0);
    waitpid(pid, nullptr, 0);
    result.error = StartError(exec_error);
    result.module = program;
    return result;
  }
  result.pid = pid;
  // A termination request that came before the group was known.
  if (TerminationRequested()) KillChildGroup();
  return result;
}

void KillChildGroup() {
  const pid_t group = g_child_group.load();
  if (group > 0) kill(-group, SIGKILL);
}

void WaitForDescendants(bool settle) {
  if (settle) {
    timespec left{1, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR && !TerminationRequested()) {
    }
  }
  // As the subreaper this process is the parent of every orphaned
  // descendant too; ECHILD means none is left.
  for (;;) {
    if (TerminationRequested()) return;
    const pid_t pid = waitpid(-1, nullptr, 0);
    if (pid < 0 && errno != EINTR) {
      // The group is gone; its number must not be killed again later.
      g_child_group.store(0);
      GuardianNoteChildGroup(0);
      return;
    }
  }
}

}  // namespace pipedoor
