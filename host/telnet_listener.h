// The listening socket for telnet callers.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class TelnetListener {
 public:
  TelnetListener() = default;
  ~TelnetListener();
  TelnetListener(const TelnetListener&) = delete;
  TelnetListener& operator=(const TelnetListener&) = delete;

  // Binds and listens; port 0 picks a free port. False with *error set when
  // the address is bad or taken.
  bool Listen(const std::string& address, uint16_t port, std::string* error);
  uint16_t port() const { return port_; }

  // Waits for the next caller and sets *address to its address; -1 once
  // Stop was called.
  int Accept(std::string* address);
  // Makes Accept return -1, from any thread.
  void Stop();

 private:
  int fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace host
