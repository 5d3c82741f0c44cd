/*
 * Opens an IPv4 listening socket and hands out accepted callers one at a time, each with Nagle's
 * delay off and its address as text. Accept waits in poll on both the socket and an eventfd; Stop
 * makes the eventfd readable, and since nothing reads it back, that and every later Accept return
 * -1.
 */
#include "host/telnet_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

TelnetListener::~TelnetListener() {
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool TelnetListener::Listen(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int one = 1;
  // Lets a restarted board bind the port while old connections linger in TIME_WAIT.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd_ < 0 || wake_fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(fd_, SOMAXCONN) != 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno);
    return false;
  }
  socklen_t len = sizeof sa;
  // With port 0 the kernel picked the port; this reads it back for port().
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  return true;
}

int TelnetListener::Accept(std::string* address) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Checked first: once Stop was called, a waiting caller is no longer accepted.
    if (fds[1].revents) return -1;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int conn = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (conn >= 0) {
      int one = 1;
      setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      *address = text;
      return conn;
    }
    // ECONNABORTED means the caller left before being accepted; wait for the next one.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return -1;
  }
}

void TelnetListener::Stop() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

}  // namespace host
