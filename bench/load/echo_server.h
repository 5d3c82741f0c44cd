// The reference for keystroke echo: a plain epoll echo server in a child
// process of its own, answering each key as the board's prompts do (the key
// itself; a backspace as backspace, space, backspace).
#pragma once

#include <sys/types.h>

namespace load {

class EchoServer {
 public:
  EchoServer() = default;
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // Listens on 127.0.0.1 (any free port) and starts serving; false on failure.
  bool Start();
  void Stop();
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace load
