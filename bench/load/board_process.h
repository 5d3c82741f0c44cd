// The board under load: bbshost started headless with a fresh data
// directory and a configuration of its own, its log in a file there, and a
// look at its resident memory and open descriptors.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace load {

struct ProcessUse {
  long rss_kb = -1;  // VmRSS
  int fds = -1;      // entries of /proc/PID/fd
};
ProcessUse UseOf(pid_t pid);
// A TcpExt counter of /proc/net/netstat (ListenOverflows, ...) for this
// network namespace; -1 when it cannot be read.
long LoopbackCounter(const std::string& name);

class BoardProcess {
 public:
  BoardProcess() = default;
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  // Starts `program` with `lines` caller lines; `extra_settings` are added
  // to its bbs.conf. False (with the reason) when no port was printed.
  bool Start(const std::string& program, int lines, const std::vector<std::string>& extra_settings,
             std::string* error);
  // SIGTERM, then SIGKILL after a while; the exit status or minus a signal.
  int Stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running() const;
  const std::string& data_dir() const { return data_dir_; }
  std::string log_path() const { return data_dir_ + "/board.log"; }
  // Lines of the board's log that contain `text`.
  int LogLinesWith(const std::string& text) const;

 private:
  pid_t pid_ = -1;
  mutable bool exited_ = false;  // reaped by running()
  mutable int status_ = 0;
  int port_ = 0;
  std::string data_dir_;
};

}  // namespace load
