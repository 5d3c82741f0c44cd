// The board: builds the shared state, listens for telnet callers and gives
// each one a free line, starts the modem lines and the sysop's console,
// frees lines whose call has ended, wakes the lines with a caller when their
// readers have a limit to look at (host/wake_schedule.h), and at shutdown
// tells the callers and hangs up. What serves a
// caller (sessions, menus, doors) sees only the board's services
// (host/services.h).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/board_state.h"
#include "host/connection_limits.h"
#include "host/line.h"
#include "host/options.h"
#include "host/settings.h"
#include "host/telnet_listener.h"
#include "host/wake_schedule.h"

namespace platform {
class TerminalConsole;
}

namespace host {

class SysopConsole;
class SshFront;
class WebFront;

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

 private:
  void AcceptCallers();
  // Gives the caller a line, or refuses it in one line and closes it without
  // taking one (a locked address, too many connections from the address,
  // every line busy).
  void Admit(int fd, const std::string& address);
  // Why a new connection from `address` gets no line (a locked address, too
  // many connections from it), or empty when it is admitted and counted.
  std::string AdmissionRefusal(const std::string& address);
  // A line with no call that network callers may have; null when all are busy.
  Line* FreeTelnetLine();
  // A caller of one of the board's own fronts (SSH, logged on by the SSH
  // server; the web) on a free line; false when every line is busy or the
  // board stops.
  bool ConnectFrontCaller(int fd, const std::string& address, const CallerFront& front);
  bool StartSsh(std::string* error);
  bool StartWeb(std::string* error);
  // Ends log-ons that ran out of time and frees the lines whose call has
  // ended; never waits for a line.
  void Tick();
  // Hangs a line up and gives its connection back to the address's count.
  void FreeLine(Line& line);
  // Wakes Run's wait: a call is over and its line can be freed.
  void CallOver();
  // Shutdown: a notice to every caller, then their calls are ended.
  void EndCalls();

  HostOptions options_;
  BoardState state_;
  TelnetListener listener_;
  ConnectionLimits limits_;
  WakeSchedule wakes_;  // used by Run's thread only
  std::mutex tick_mutex_;
  std::condition_variable tick_wake_;
  bool call_over_ = false;  // under tick_mutex_
  std::vector<std::unique_ptr<Line>> lines_;  // index = line number; 0 is the console line
  std::mutex assign_mutex_;  // a free line is found and taken by one caller at a time
  std::unique_ptr<SshFront> ssh_;  // goes before the lines it connects callers to
  std::unique_ptr<WebFront> web_;  // the same
  std::unique_ptr<platform::TerminalConsole> terminal_;
  std::unique_ptr<SysopConsole> console_;
  std::thread acceptor_;
  std::thread console_thread_;
  std::vector<std::thread> modem_lines_;
};

}  // namespace host
