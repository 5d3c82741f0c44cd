// Carries one telnet caller to a line: the caller's TCP connection on one
// side, the bridge's end of the line's socketpair on the other. The line sees
// a plain byte stream; hang-ups cross both ways (the caller leaving shuts the
// line's stream down, which the line reads as carrier loss; the line dropping
// its end closes the caller's connection). Given a CallerInput, the caller's
// bytes skip the stream and go to the line's input ring from the bridge's own
// thread, one hop and one thread's wake-up fewer per key. A plain caller
// connection (the board's SSH or web front relays its callers through a
// socketpair) is carried the same way without the telnet framing.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "host/fd_watch.h"
#include "host/telnet_codec.h"
#include "platform/output_shortcut.h"

namespace host {

// Another way for the caller's bytes to reach the line than its stream.
class CallerInput {
 public:
  enum class Result {
    kAllTaken,
    kTryLater,    // no room for now; nothing tells when there is: look again soon
    kStreamFull,  // went to the stream, which takes no more for now
    kStreamGone,  // the stream's peer has gone
  };
  virtual ~CallerInput() = default;
  // Takes bytes from the front of `pending`, in order: straight into the
  // line's input, or into the line's stream `line_fd` while the line's device
  // belongs to a program that reads it directly.
  virtual Result Deliver(std::string* pending, int line_fd) = 0;
};

class TelnetBridge : public platform::OutputShortcut {
 public:
  TelnetBridge() = default;
  ~TelnetBridge();
  TelnetBridge(const TelnetBridge&) = delete;
  TelnetBridge& operator=(const TelnetBridge&) = delete;

  // Takes ownership of both descriptors and starts carrying bytes. `input`,
  // when given, takes the caller's bytes for the line and must outlive the
  // bridge's thread (Stop). `framing` is how the caller's side frames its
  // bytes.
  bool Start(int caller_fd, int line_fd, CallerInput* input = nullptr, Framing framing = Framing::kTelnet);
  // Hangs up both sides and waits for the bridge thread.
  void Stop();
  // True until either side has hung up.
  bool running() const { return running_.load(); }
  // This process's writes to the line's end of the stream, `line_side_fd`,
  // go straight to the caller (encoded) while nothing is queued ahead of
  // them, without a trip through the stream and the bridge's thread. Writes
  // from other processes (a door) still come through the stream.
  void TakeWritesOf(int line_side_fd);
  ssize_t Send(int fd, const void* data, size_t length) override;
  // Switches the caller to UTF-8 (takes effect for the next bytes).
  void SetUtf8(bool on) { utf8_request_.store(on ? 1 : 0); Kick(); }
  // A file transfer starts or ends: the caller's bytes read from now on,
  // and the line's, pass untranslated (TelnetCodec::set_transfer).
  void SetTransfer(bool on);

 private:
  void Run();
  void Kick();
  bool DeliverToLine(std::string* to_line);

  int caller_fd_ = -1;
  int line_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that interrupts the wait
  FdWatch watch_;     // the caller, the line's stream and wake_fd_
  CallerInput* input_ = nullptr;
  // How the last delivery to the line left what was pending.
  CallerInput::Result line_state_ = CallerInput::Result::kAllTaken;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> utf8_request_{-1};
  std::atomic<bool> gather_{false};  // a transfer runs: the line's blocks are gathered
  int writes_of_ = -1;  // the line's end whose writes come through Send
  // Guards the codec and the caller's pending output, shared by the
  // bridge's thread and the writers that come through Send.
  std::mutex mutex_;
  TelnetCodec codec_;
  std::string to_caller_;
  bool open_ = false;  // both sides are there: Send may go straight to the caller
  std::thread thread_;
};

}  // namespace host
