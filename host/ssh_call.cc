#include "host/ssh_call.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/front_logon.h"

namespace host {
namespace {

// Wrong passwords one connection may try (OpenSSH's client asks three times).
constexpr int kMaxFailures = 3;
// The caller's bytes the relay holds before the channel is read no more (the
// client is then held back by the channel's window).
constexpr size_t kHighWater = 64 * 1024;
constexpr size_t kChunk = 16 * 1024;
constexpr char kAllBusy[] = "\r\nAll lines are busy. Please call again later.\r\n";

}  // namespace

SshCall::SshCall(BoardServices& board, const SshCallHooks& hooks, ssh_session session, std::string address)
    : board_(board), hooks_(hooks), session_(session), address_(std::move(address)) {
  front_.rows = std::make_shared<std::atomic<int>>(0);
  ssh_callbacks_init(&server_callbacks_);
  server_callbacks_.userdata = this;
  server_callbacks_.auth_password_function = OnPassword;
  server_callbacks_.channel_open_request_session_function = OnChannelOpen;
  ssh_callbacks_init(&channel_callbacks_);
  channel_callbacks_.userdata = this;
  channel_callbacks_.channel_pty_request_function = OnPty;
  channel_callbacks_.channel_pty_window_change_function = OnWindowChange;
  channel_callbacks_.channel_shell_request_function = OnShell;
  channel_callbacks_.channel_exec_request_function = OnExec;
  channel_callbacks_.channel_subsystem_request_function = OnSubsystem;
  channel_callbacks_.channel_close_function = OnClose;
  // Agent and X11 forwarding have no handler, so libssh refuses them; other
  // channel kinds (port forwarding) and global requests are refused too.
}

SshCall::~SshCall() {
  if (relay_fd_ >= 0) close(relay_fd_);
  ssh_disconnect(session_);
  ssh_free(session_);
}

bool SshCall::SessionGone() const {
  return (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(session_);
}

bool SshCall::Run() {
  ssh_set_server_callbacks(session_, &server_callbacks_);
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);
  if (ssh_handle_key_exchange(session_) != SSH_OK) return false;
  ssh_event event = ssh_event_new();
  if (!event) return false;
  ssh_event_add_session(event, session_);
  bool on_line = false;
  if (LogOnAndOpenShell(event)) {
    on_line = ConnectLine(event);
    if (on_line) Relay(event);
    Hangup();
  }
  if (relay_fd_ >= 0) ssh_event_remove_fd(event, relay_fd_);
  ssh_event_remove_session(event, session_);
  ssh_event_free(event);
  return on_line;
}

// Serves the connection until the caller has logged on and asked for a
// shell; false when it went, was refused, or took longer than the time to
// log on.
bool SshCall::LogOnAndOpenShell(ssh_event event) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(board_.settings().login_seconds);
  while (!(shell_ && channel_)) {
    if (refused_ || board_.stopping() || SessionGone() || std::chrono::steady_clock::now() > until) return false;
    if (ssh_event_dopoll(event, 250) == SSH_ERROR && SessionGone()) return false;
  }
  return true;
}

bool SshCall::ConnectLine(ssh_event event) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return false;
  // UTF-8 unless the caller's terminal says otherwise is the SSH default.
  if (!hooks_.connect(sv[1], address_, front_)) {
    close(sv[0]);
    close(sv[1]);
    ssh_channel_write(channel_, kAllBusy, sizeof kAllBusy - 1);
    board_.Log("An SSH caller found every line busy");
    return false;
  }
  relay_fd_ = sv[0];
  ssh_event_add_fd(event, relay_fd_, POLLIN, OnLineOutput, this);
  return true;
}

void SshCall::TakeCallerInput() {
  char buf[kChunk];
  while (to_line_.size() < kHighWater) {
    const int n = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 0);
    if (n > 0) {
      to_line_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0) client_gone_ = true;  // end of the channel's data, or an error
    break;
  }
  while (!to_line_.empty()) {
    const ssize_t n = send(relay_fd_, to_line_.data(), to_line_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) line_gone_ = true;
      break;
    }
    to_line_.erase(0, static_cast<size_t>(n));
  }
}

void SshCall::Relay(ssh_event event) {
  while (!client_gone_ && !line_gone_) {
    TakeCallerInput();
    if (client_gone_ || line_gone_) break;
    // Bytes the relay did not take yet are offered again soon.
    ssh_event_dopoll(event, to_line_.empty() ? 1000 : 20);
    if (SessionGone() || ssh_channel_is_closed(channel_)) client_gone_ = true;
  }
}

// Whichever side left, the other is hung up: the line's end of the relay
// reads end of stream (carrier lost), or the channel is closed after the
// line's last words.
void SshCall::Hangup() {
  if (relay_fd_ >= 0) shutdown(relay_fd_, SHUT_RDWR);
  if (channel_ && !client_gone_ && !ssh_channel_is_closed(channel_)) {
    ssh_channel_request_send_exit_status(channel_, 0);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
  }
}

int SshCall::OnPassword(ssh_session, const char* user, const char* password, void* self) {
  auto* call = static_cast<SshCall*>(self);
  if (call->refused_ || call->logged_on_) return SSH_AUTH_DENIED;
  const FrontLogOn result = CheckFrontLogOn(call->board_, "SSH", user, password, call->address_);
  switch (result.outcome) {
    case FrontLogOn::Outcome::kAccount:
      call->front_.account = result.name;
      break;
    case FrontLogOn::Outcome::kSignUp:
      call->front_.sign_up = true;
      break;
    case FrontLogOn::Outcome::kWrong:
      if (++call->failures_ >= kMaxFailures) call->refused_ = true;
      return SSH_AUTH_DENIED;
    case FrontLogOn::Outcome::kRefused:
      call->refused_ = true;
      return SSH_AUTH_DENIED;
  }
  call->logged_on_ = true;
  return SSH_AUTH_SUCCESS;
}

ssh_channel SshCall::OnChannelOpen(ssh_session session, void* self) {
  auto* call = static_cast<SshCall*>(self);
  if (!call->logged_on_ || call->channel_) return nullptr;  // one channel a call
  call->channel_ = ssh_channel_new(session);
  if (call->channel_) ssh_set_channel_callbacks(call->channel_, &call->channel_callbacks_);
  return call->channel_;
}

int SshCall::OnPty(ssh_session, ssh_channel, const char* term, int, int height, int, int, void* self) {
  auto* call = static_cast<SshCall*>(self);
  if (call->shell_) return SSH_ERROR;
  call->front_.terminal_known = height > 0;
  call->front_.ansi = term && *term && strcmp(term, "dumb") != 0;
  call->front_.rows->store(height > 0 ? height : 0);
  return SSH_OK;
}

int SshCall::OnWindowChange(ssh_session, ssh_channel, int, int height, int, int, void* self) {
  auto* call = static_cast<SshCall*>(self);
  if (height > 0) call->front_.rows->store(height);
  return SSH_OK;
}

int SshCall::OnShell(ssh_session, ssh_channel, void* self) {
  auto* call = static_cast<SshCall*>(self);
  if (call->shell_) return SSH_ERROR;
  call->shell_ = true;
  return SSH_OK;
}

int SshCall::OnExec(ssh_session, ssh_channel, const char*, void* self) {
  auto* call = static_cast<SshCall*>(self);
  call->board_.Log("SSH command from " + call->address_ + " refused: only the board's shell is served");
  return SSH_ERROR;
}

int SshCall::OnSubsystem(ssh_session, ssh_channel, const char* subsystem, void* self) {
  auto* call = static_cast<SshCall*>(self);
  // The name is the client's: only letters and the like are logged.
  std::string name;
  for (const char* c = subsystem; c && *c && name.size() < 32; ++c) name += isalnum(static_cast<unsigned char>(*c)) ? *c : '?';
  call->board_.Log("SSH subsystem " + name + " from " + call->address_ + " refused");
  return SSH_ERROR;
}

void SshCall::OnClose(ssh_session, ssh_channel, void* self) { static_cast<SshCall*>(self)->client_gone_ = true; }

int SshCall::OnLineOutput(socket_t fd, int revents, void* self) {
  auto* call = static_cast<SshCall*>(self);
  if (revents & POLLIN) {
    char buf[kChunk];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (ssh_channel_write(call->channel_, buf, static_cast<uint32_t>(n)) < 0) call->client_gone_ = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      call->line_gone_ = true;
    }
  } else if (revents & (POLLHUP | POLLERR)) {
    call->line_gone_ = true;
  }
  return 0;
}

}  // namespace host
