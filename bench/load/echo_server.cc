/*
 * Runs a reference echo server in a forked child. Start opens a loopback listener on a port the
 * kernel picks, then forks. The child loops forever in Serve with epoll, accepting clients and
 * echoing each read back with every backspace expanded to backspace, space, backspace. The parent
 * closes its copy of the listener and keeps only the pid, which Stop (also run by the destructor)
 * terminates and reaps.
 */
#include "bench/load/echo_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace load {
namespace {

int ListenOnLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Port 0 is left in sa, so bind picks a free port and getsockname reads it back.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 512) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

void Echo(int fd) {
  char in[4096];
  const ssize_t n = recv(fd, in, sizeof in, 0);
  if (n <= 0) {
    close(fd);  // also leaves the epoll set
    return;
  }
  std::string out;
  for (ssize_t i = 0; i < n; ++i) {
    if (in[i] == '\b') {
      out += "\b \b";
    } else {
      out += in[i];
    }
  }
  // MSG_NOSIGNAL keeps a send to a peer that has gone from raising SIGPIPE in the child.
  [[maybe_unused]] ssize_t w = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

[[noreturn]] void Serve(int listener) {
  // The child receives SIGTERM when its parent dies, so it does not outlive the bench.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  epoll_event ready[64];
  for (;;) {
    const int n = epoll_wait(ep, ready, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd != listener) {
        Echo(fd);
        continue;
      }
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int one = 1;
      // Nagle's delay is turned off so each echo leaves at once, keeping the timed echoes
      // comparable.
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event cev{};
      cev.events = EPOLLIN;
      cev.data.fd = client;
      epoll_ctl(ep, EPOLL_CTL_ADD, client, &cev);
    }
  }
}

}  // namespace

EchoServer::~EchoServer() { Stop(); }

bool EchoServer::Start() {
  const int listener = ListenOnLoopback(&port_);
  if (listener < 0) return false;
  pid_ = fork();
  // The child never returns from Serve. If fork fails, pid_ is -1 and Start returns false.
  if (pid_ == 0) Serve(listener);
  close(listener);
  return pid_ > 0;
}

void EchoServer::Stop() {
  // pid_ is non-positive if the server never started or was already stopped, so a second Stop, or
  // the destructor after Stop, does nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace load
