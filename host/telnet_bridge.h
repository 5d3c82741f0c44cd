// Carries one telnet caller to a line: the caller's TCP connection on one
// side, the bridge's end of the line's socketpair on the other. The line sees
// a plain byte stream; hang-ups cross both ways (the caller leaving shuts the
// line's stream down, which the line reads as carrier loss; the line dropping
// its end closes the caller's connection).
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "host/telnet_codec.h"

namespace host {

class TelnetBridge {
 public:
  TelnetBridge() = default;
  ~TelnetBridge();
  TelnetBridge(const TelnetBridge&) = delete;
  TelnetBridge& operator=(const TelnetBridge&) = delete;

  // Takes ownership of both descriptors and starts carrying bytes.
  bool Start(int caller_fd, int line_fd);
  // Hangs up both sides and waits for the bridge thread.
  void Stop();
  // True until either side has hung up.
  bool running() const { return running_.load(); }
  // Switches the caller to UTF-8 (takes effect for the next bytes).
  void SetUtf8(bool on) { utf8_request_.store(on ? 1 : 0); Kick(); }

 private:
  void Run();
  void Kick();

  int caller_fd_ = -1;
  int line_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that interrupts the poll
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> utf8_request_{-1};
  TelnetCodec codec_;
  std::thread thread_;
};

}  // namespace host
