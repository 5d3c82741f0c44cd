// Running recstore-check --quick at start and reading its verdict.
#include "host/store_check.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <vector>

extern char** environ;

namespace host {
namespace {

constexpr int kDamageFound = 1;

// Runs the tool with its output into a pipe; its exit status (-1 when it did
// not run to an end) and what it printed.
int RunTool(const std::string& program, const std::string& data_dir, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> args = {program, "--quick", data_dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first problem the tool told, without its "damaged: " mark.
std::string FirstProblem(const std::string& output) {
  const std::string mark = "damaged: ";
  const size_t at = output.find(mark);
  if (at == std::string::npos) return "see recstore-check";
  const size_t from = at + mark.size();
  return output.substr(from, output.find('\n', from) - from);
}

}  // namespace

std::string StoreCheckProgram() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : exe.parent_path()).string() + "/recstore-check";
}

bool StoreIsSound(const std::string& program, const std::string& data_dir, std::string* error) {
  if (access(program.c_str(), X_OK) != 0) return true;
  std::string output;
  if (RunTool(program, data_dir, &output) != kDamageFound) return true;
  *error = "The record store in " + data_dir + " is damaged (" + FirstProblem(output) +
           "). Run recstore-check --rebuild " + data_dir + ".";
  return false;
}

}  // namespace host
