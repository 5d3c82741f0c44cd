// The board: the host program's running state. It builds the installation,
// opens the user database, listens for telnet callers and gives each one a
// free line (a socketpair bridged to the caller, a reader thread filling the
// line's serial ring, and a session thread serving the caller), wakes every
// line with a caller once a second, owns the sysop's console, and hangs up
// lines whose call has ended.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "installation/installation.h"
#include "host/options.h"
#include "host/settings.h"
#include "host/telnet_listener.h"

namespace platform {
class TerminalConsole;
}

namespace host {

class TelnetBridge;
class LineReader;

class Board {
 public:
  Board(HostOptions options, Settings settings);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Sets everything up; false with *error set.
  bool Start(std::string* error);
  // Serves callers until RequestStop, then tells them and hangs up.
  void Run();
  // From any thread (signals go through a thread of their own).
  void RequestStop();

  // For sessions.
  install::Installation& installation() { return inst_; }
  const Settings& settings() const { return settings_; }
  const HostOptions& options() const { return options_; }
  int16_t user_db() const { return user_db_; }
  void SetUtf8(int line, bool on);
  // True for a line whose caller came by telnet (its output can be UTF-8).
  bool HasTelnetBridge(int line) const;
  // Counters and status screen, serialised between session threads.
  void CallerLoggedOn(int line, const char* name);
  void CallerLoggedOff(int line, const char* name);
  // A caller saved a message: the GIS message count and the status screen.
  void MessageWritten();
  void Log(const std::string& text);
  bool stopping() const { return stop_; }
  // A line without a caller, as the status screen shows it.
  void LineWaiting(int line, const char* status);
  // Serves the caller on a line whose connection the caller of this
  // function made (a modem line); returns when the call is over.
  void ServeCall(int line);

 private:
  // One line of the board and what serves its caller.
  struct Line {
    int number = 0;
    bool serial = false;  // served by a modem thread, not by telnet
    // Set last when a call starts (after everything below is in place) and
    // cleared last when it ends: the acceptor, the console and the tick
    // look at it from their own threads.
    std::atomic<bool> busy{false};
    std::atomic<bool> session_done{false};
    int line_fd = -1;
    std::unique_ptr<TelnetBridge> bridge;
    std::unique_ptr<LineReader> reader;
    std::thread session;
  };

  bool CreateInstallation(std::string* error);
  void AcceptCallers();
  bool Connect(Line* line, int caller_fd);
  void HangUp(Line* line);
  void ServeConsole();
  void StartLocalSession();
  void WatchLine(int line, bool chat);
  void Tick();
  void PrepareBlock(int line);

  HostOptions options_;
  Settings settings_;
  install::Installation inst_;
  int16_t user_db_ = -1;
  TelnetListener listener_;
  std::vector<std::unique_ptr<Line>> lines_;  // index = line number; 0 is the console line
  std::unique_ptr<platform::TerminalConsole> terminal_;
  std::thread acceptor_;
  std::thread console_;
  std::vector<std::thread> modem_lines_;
  std::mutex status_mutex_;
  std::atomic<bool> stop_{false};
};

}  // namespace host
