#include "host/ssh_front.h"

#include <sys/socket.h>
#include <unistd.h>

#include "host/ssh_host_key.h"

namespace host {
namespace {

// A client that does not finish a step of the key exchange within this long
// is dropped.
constexpr long kHandshakeSeconds = 30;

}  // namespace

SshFront::~SshFront() {
  Stop();
  if (bind_) ssh_bind_free(bind_);
}

bool SshFront::Start(const std::string& address, uint16_t port, const std::string& data_dir, std::string* error) {
  ssh_key key = LoadOrMakeHostKey(data_dir, &fingerprint_, error);
  if (!key) return false;
  bind_ = ssh_bind_new();
  bool no = false;
  // The board's own settings only: no system-wide libssh server configuration.
  if (!bind_ || ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    ssh_key_free(key);
    *error = "cannot set the SSH server up";
    return false;
  }
  // The bind owns the key from here on.
  if (!listener_.Listen(address, port, error)) return false;
  acceptor_ = std::thread([this] { AcceptCallers(); });
  return true;
}

void SshFront::Stop() {
  if (stopping_.exchange(true)) return;
  listener_.Stop();
  if (acceptor_.joinable()) acceptor_.join();
  {
    // A connection still logging on ends at once; one on a line has been
    // (or is being) hung up by its line.
    std::lock_guard lock(mutex_);
    for (Connection& c : connections_) {
      if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
    }
  }
  JoinFinished(true);
}

void SshFront::JoinFinished(bool all) {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (all || it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& c : finished) {
    c.thread.join();
    if (c.fd >= 0) close(c.fd);
  }
}

void SshFront::AcceptCallers() {
  std::string address;
  while (!stopping_) {
    const int fd = listener_.Accept(&address);
    if (fd < 0) break;
    JoinFinished(false);
    if (const std::string refusal = hooks_.admit(address); !refusal.empty()) {
      board_.Log("SSH caller from " + address + " refused: " + refusal);
      close(fd);
      continue;
    }
    Serve(fd, address);
  }
}

void SshFront::Serve(int fd, const std::string& address) {
  ssh_session session = ssh_new();
  if (!session || ssh_bind_accept_fd(bind_, session, fd) != SSH_OK) {
    if (session) ssh_free(session);
    close(fd);
    hooks_.release(address);
    return;
  }
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &kHandshakeSeconds);
  std::lock_guard lock(mutex_);
  Connection& c = connections_.emplace_back();
  c.fd = dup(fd);  // Stop's way to end the connection, never a number reused meanwhile
  c.thread = std::thread([this, &c, session, address] {
    {
      SshCall call(board_, hooks_.call, session, address);
      if (!call.Run()) hooks_.release(address);
    }
    // The connection closes now, not when the thread is joined.
    std::lock_guard lock(mutex_);
    close(c.fd);
    c.fd = -1;
    c.done = true;
  });
}

}  // namespace host
