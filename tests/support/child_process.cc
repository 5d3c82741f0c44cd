/*
 * Runs copies of the test program as separate processes in named roles and watches them from the
 * parent. Static ChildRole objects fill the role table at startup, SpawnChild re-executes the
 * program with a role flag, and RunChildIfRequested in the new process finds that role and runs
 * it. WaitChild and WaitUntilSleeping poll the child against a deadline.
 */
#include "support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

constexpr const char* kChildFlag = "--bbs-child=";

// A function-local static is created on first use, so ChildRole constructors in other files can
// register before or after this one.
std::map<std::string, ChildMain>& Roles() {
  static std::map<std::string, ChildMain> roles;
  return roles;
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which is in parentheses.
  auto close = line.rfind(')');
  // Takes the last ')' because the command name may itself contain one; for "12 (a) b) S 1" the
  // state 'S' sits two characters after it. Returns '?' when the stat file cannot be read, for
  // example once the process is gone.
  return (close == std::string::npos || close + 2 >= line.size()) ? '?' : line[close + 2];
}

}  // namespace

ChildRole::ChildRole(const char* name, ChildMain fn) { Roles()[name] = fn; }

pid_t SpawnChild(const std::string& role, const std::vector<std::string>& args) {
  // For role "writer" the child gets argv {"/proc/self/exe", "--bbs-child=writer", args...}.
  std::vector<std::string> argv_strings{"/proc/self/exe", kChildFlag + role};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers stay valid because argv_strings is not changed again.
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv("/proc/self/exe", argv.data());
    // 127 reports a failed exec; _exit skips exit handlers and the inherited stdio buffers.
    _exit(127);
  }
  return pid;
}

int WaitChild(pid_t pid, int limit_seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A child killed by SIGSEGV is reported as -11.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      // Reaping after the kill leaves no zombie behind.
      waitpid(pid, &status, 0);
      return -9;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool WaitUntilSleeping(pid_t pid, int limit_seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ProcessState(pid) == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool RunChildIfRequested(int argc, char** argv, int* exit_code) {
  // False tells main() that this process is not a child.
  if (argc < 2 || strncmp(argv[1], kChildFlag, strlen(kChildFlag)) != 0) return false;
  auto it = Roles().find(argv[1] + strlen(kChildFlag));
  if (it == Roles().end()) {
    *exit_code = 126;
    return true;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  *exit_code = it->second(args);
  return true;
}

}  // namespace testsupport
