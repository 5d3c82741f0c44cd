// One SSH caller's connection, on a thread of its own: the key exchange,
// password log-on (host/front_logon.h), one interactive shell channel, and
// then the channel's bytes relayed to a line through a socketpair whose
// other end the board bridges to the line in plain framing. Everything else
// a client asks for (exec, subsystems such as sftp, port forwarding, agent
// and X11 forwarding, a second channel) is refused. The client leaving hangs
// the line up (carrier lost); the line hanging up closes the channel.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "host/services.h"

namespace host {

// What an SSH call asks of the board.
struct SshCallHooks {
  // Gives the caller a free line: `fd` is the line's end of the relay (the
  // board owns it from then on) and `front` what the SSH layer knows of the
  // call. False when every line is busy (`fd` is still the caller's).
  std::function<bool(int fd, const std::string& address, const CallerFront& front)> connect;
};

class SshCall {
 public:
  // Takes the session, already accepted on the caller's connection.
  SshCall(BoardServices& board, const SshCallHooks& hooks, ssh_session session, std::string address);
  ~SshCall();
  SshCall(const SshCall&) = delete;
  SshCall& operator=(const SshCall&) = delete;

  // Serves the connection until it is over. True when the caller got a line
  // (whose hang-up then gives the connection back to the address's count).
  bool Run();

 private:
  bool LogOnAndOpenShell(ssh_event event);
  bool ConnectLine(ssh_event event);
  void Relay(ssh_event event);
  void TakeCallerInput();
  void Hangup();
  bool SessionGone() const;

  static int OnPassword(ssh_session, const char* user, const char* password, void* self);
  static ssh_channel OnChannelOpen(ssh_session, void* self);
  static int OnPty(ssh_session, ssh_channel, const char* term, int width, int height, int, int, void* self);
  static int OnWindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* self);
  static int OnShell(ssh_session, ssh_channel, void* self);
  static int OnExec(ssh_session, ssh_channel, const char* command, void* self);
  static int OnSubsystem(ssh_session, ssh_channel, const char* subsystem, void* self);
  static void OnClose(ssh_session, ssh_channel, void* self);
  static int OnLineOutput(socket_t fd, int revents, void* self);

  BoardServices& board_;
  const SshCallHooks& hooks_;
  ssh_session session_;
  const std::string address_;
  ssh_channel channel_ = nullptr;
  ssh_server_callbacks_struct server_callbacks_{};
  ssh_channel_callbacks_struct channel_callbacks_{};
  int failures_ = 0;
  bool refused_ = false;   // no further log-on is taken on this connection
  bool logged_on_ = false;
  bool shell_ = false;
  bool client_gone_ = false;
  bool line_gone_ = false;
  CallerFront front_;
  int relay_fd_ = -1;     // the SSH side's end of the relay
  std::string to_line_;   // the caller's bytes the relay has not taken yet
};

}  // namespace host
