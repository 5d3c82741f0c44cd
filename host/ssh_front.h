// The board's SSH server: listens on its own port (the telnet address
// rule), accepts each connection through the same per-address guards as
// telnet, and serves it on a thread of its own (host/ssh_call.h). The host
// key lives in the data directory (host/ssh_host_key.h).
#pragma once

#include <libssh/server.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/services.h"
#include "host/ssh_call.h"
#include "host/telnet_listener.h"

namespace host {

struct SshFrontHooks {
  // The refusal of a new connection from `address` (locked, too many
  // connections) for the log, or empty when it is admitted and counted.
  std::function<std::string(const std::string& address)> admit;
  // Gives back an admitted connection that got no line (a line gives its
  // connection back when it hangs up).
  std::function<void(const std::string& address)> release;
  SshCallHooks call;
};

class SshFront {
 public:
  SshFront(BoardServices& board, SshFrontHooks hooks) : board_(board), hooks_(std::move(hooks)) {}
  ~SshFront();
  SshFront(const SshFront&) = delete;
  SshFront& operator=(const SshFront&) = delete;

  // Reads or makes the host key, listens, and starts accepting callers.
  bool Start(const std::string& address, uint16_t port, const std::string& data_dir, std::string* error);
  // Stops accepting, ends the connections still logging on and waits for
  // every connection's thread (lines already connected hang up on their own).
  void Stop();
  uint16_t port() const { return listener_.port(); }
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  struct Connection {
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread thread;
  };
  void AcceptCallers();
  void Serve(int fd, const std::string& address);
  void JoinFinished(bool all);

  BoardServices& board_;
  const SshFrontHooks hooks_;
  TelnetListener listener_;
  ssh_bind bind_ = nullptr;
  std::string fingerprint_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;  // connections_
  std::list<Connection> connections_;
};

}  // namespace host
