// A line of the board and its calls: what a call needs set up (the line
// block readied, the caller's bytes carried by a telnet bridge and the line's
// reader thread, the session's thread) and torn down again when it is over.
// The board decides which line a caller gets; a Line does the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/services.h"
#include "host/telnet_codec.h"
#include "records.h"

namespace host {

class TelnetBridge;
class LineReader;
class InputRoute;

// The speed a telnet line reports: what callers' programs and the output
// pacing expect of a fast line.
constexpr uint32_t kTelnetSpeed = 38400;

// Stores a connect speed in the line block. BaudRate is read as an unsigned
// 16-bit number, so speeds up to 65535 read as themselves and faster ones as
// 65535.
void StoreConnectSpeed(LineBlock* block, uint32_t speed);

class Line {
 public:
  Line(BoardServices& board, int number);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  int number() const { return number_; }
  // A call is on the line. Set last when a call starts (after everything is
  // in place) and cleared last when it ends: the acceptor, the console and
  // the board's tick look at it from their own threads.
  bool busy() const { return busy_; }
  // The session has ended; the line waits to be hung up.
  bool call_over() const { return session_done_; }
  // Served by a modem thread of its own; never given to a telnet caller.
  bool serial() const { return serial_; }
  void set_serial() { serial_ = true; }

  // Called on the session's thread as soon as a call is over, so the board
  // can hang up at once. Set before the first call.
  void set_on_call_over(std::function<void()> f) { on_call_over_ = std::move(f); }

  // A telnet caller from `address`: bridges the connection to the line
  // through a socketpair, starts the line's reader and the session. False
  // when that cannot be done (the caller's descriptor is then still the
  // caller's).
  bool ConnectTelnet(int caller_fd, const std::string& address) {
    return ConnectCaller(caller_fd, address, Framing::kTelnet);
  }
  // The same for a caller's connection framed as `framing`: telnet, or plain
  // bytes relayed by one of the board's own fronts (SSH, the web).
  // `front` is what that front already knows of the call.
  bool ConnectCaller(int caller_fd, const std::string& address, Framing framing, CallerFront front = {});
  // A caller whose front tells the window's rows (SSH) and who is logged on
  // gets the page length of a window that changed size. From the board's
  // tick; never waits.
  void FollowWindowSize();
  // The network caller's address while the line is busy with one; else empty.
  const std::string& address() const { return address_; }
  // The sysop's own call on the console line, served on a thread of its own.
  void StartLocalCall();
  // A modem line's call, connected by the modem line: served on the calling
  // thread until it is over.
  void ServeModemCall();
  // A caller still logging on when the time for it is over has the call
  // ended and the line woken; the session tells the caller why. Never waits.
  // The time is counted from the start of the session here: the session's
  // CallEnd and TimeCredit change on its own thread at log-on.
  void EndLogOnPastItsTime();
  // A More prompt ends only with a key (or after three minutes): answers a
  // waiting one N and lets further pages run without it, so the call
  // reaches a reader that looks at carrier and call state. For calls that
  // are over but held (carrier gone, shutdown). Never waits.
  void StopListing();
  // A caller whose carrier was gone at two of the board's once-a-second
  // looks in a row while the call goes on is held where nothing looks at
  // the carrier (a More prompt): its listing is stopped. Never waits.
  void ReleaseCallWithoutCarrier();
  // After the call: drops the connection (the bridge closes the caller's
  // side), stops the reader and frees the line, without waiting for any
  // other line. A call still running (shutdown) is ended first. Not for
  // modem lines, which hang up themselves (SERSETDTR, on their own thread).
  // True when there was a call to hang up.
  bool HangUp();

 private:
  void PrepareBlock();
  void DropConnection();
  void RunSession(bool local);
  void CallOver();

  BoardServices& board_;
  const int number_;
  LineBlock* const block_;
  bool serial_ = false;
  std::atomic<bool> busy_{false};
  std::atomic<bool> session_done_{false};
  // Looks of the board's tick without carrier during this call; a new call
  // starts it again (from the thread that connects it).
  std::atomic<int> carrierless_looks_{0};
  // The end of the time to log on of this call (the board's clock).
  std::atomic<int64_t> logon_deadline_{0};
  int line_fd_ = -1;
  std::string address_;
  CallerFront front_;   // set by the thread that connects the call
  int applied_rows_ = 0;  // the rows the page length was last made for (the board's tick)
  std::function<void()> on_call_over_;
  // Shared by the bridge and the reader; outlives both threads.
  std::unique_ptr<InputRoute> route_;
  std::unique_ptr<TelnetBridge> bridge_;
  std::unique_ptr<LineReader> reader_;
  std::thread session_;
};

}  // namespace host
