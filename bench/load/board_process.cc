#include "bench/load/board_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace load {
namespace {

// The settings the benchmark runs the board with. Logging on has to be
// quick here so that silent connections are let go within a run, and the
// callers' daily time must outlast many calls.
constexpr char kBaseSettings[] =
    "day_minutes = 1440\n"
    "month_minutes = 44640\n"
    "login_seconds = 30\n"
    "message_area = 1 | General\n"
    // The guards (failed log-ons, connections per address) keep the
    // board's defaults, as a new sysop has them: every normal caller comes
    // from an address of its own, each kind of hostile client from one
    // address. --setting NAME=VALUE changes them for a run.
    "";

int PortInLog(const std::string& log) {
  const std::string prefix = "telnet on ";
  const size_t at = log.find(prefix);
  if (at == std::string::npos) return 0;
  const size_t colon = log.find(':', at + prefix.size());
  const size_t end = log.find('\n', at);
  if (colon == std::string::npos || end == std::string::npos || colon > end) return 0;
  return atoi(log.c_str() + colon + 1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ProcessUse UseOf(pid_t pid) {
  ProcessUse use;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) use.rss_kb = atol(line.c_str() + 6);
  }
  std::error_code ec;
  int fds = 0;
  for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++fds;
  }
  if (!ec) use.fds = fds;
  return use;
}

long LoopbackCounter(const std::string& name) {
  // Pairs of lines: "TcpExt: Name1 Name2 ..." then "TcpExt: 1 2 ...".
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value) {
      if (key == name) return atol(value.c_str());
    }
  }
  return -1;
}

BoardProcess::~BoardProcess() {
  Stop();
  if (!data_dir_.empty() && !getenv("BOARD_LOAD_KEEP")) std::filesystem::remove_all(data_dir_);
}

bool BoardProcess::Start(const std::string& program, int lines, const std::vector<std::string>& extra_settings,
                         std::string* error) {
  char dir[] = "/tmp/board-load-XXXXXX";
  if (!mkdtemp(dir)) return *error = "no temporary directory", false;
  data_dir_ = dir;
  const std::string config = data_dir_ + "/bbs.conf";
  {
    std::ofstream out(config);
    out << kBaseSettings;
    for (const std::string& s : extra_settings) out << s << "\n";
  }
  const std::string log = log_path();
  // A shared-memory namespace of our own: other boards on the machine keep theirs.
  const std::string ns = "boardload" + std::to_string(getpid());
  std::vector<std::string> args = {program, "--headless", "-l", std::to_string(lines), "--port", "0",
                                   "--data", data_dir_, "--config", config, "-n", "42"};
  pid_ = fork();
  if (pid_ < 0) return *error = "fork failed", false;
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // the board goes when the benchmark dies
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("BBS_SHM_NAMESPACE", ns.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    port_ = PortInLog(ReadFile(log));
    if (port_ != 0) return true;
    if (!running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "the board did not start; its log: " + ReadFile(log);
  return false;
}

bool BoardProcess::running() const {
  if (pid_ <= 0 || exited_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
  exited_ = true;
  return false;
}

int BoardProcess::Stop() {
  if (pid_ <= 0) return -1;
  int& status = status_;
  if (!exited_) kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exited_ && waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int BoardProcess::LogLinesWith(const std::string& text) const {
  std::ifstream in(log_path());
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace load
