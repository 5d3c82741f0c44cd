/*
 * Keeps up to kMaxDescriptors descriptors in one epoll set for a single waiting thread. Open
 * registers each descriptor with no events and its slot index as data. Each Wait first issues
 * EPOLL_CTL_MOD only for slots whose wanted events differ from the last wait's, then ORs each
 * reported event into ready at the slot index it carries.
 */
#include "host/fd_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace host {

bool FdWatch::Open(std::initializer_list<int> fds) {
  Close();
  if (fds.size() > kMaxDescriptors) return false;
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) return false;
  for (int fd : fds) {
    epoll_event ev{};
    // The slot index comes back in data.u32, so Wait can fill ready[i] directly without searching
    // fds_.
    ev.data.u32 = static_cast<uint32_t>(count_);
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      Close();
      return false;
    }
    fds_[count_] = fd;
    watched_[count_] = 0;
    ++count_;
  }
  return true;
}

void FdWatch::Close() {
  if (epoll_fd_ >= 0) close(epoll_fd_);
  epoll_fd_ = -1;
  count_ = 0;
}

bool FdWatch::Wait(const uint32_t* wanted, uint32_t* ready, int timeout_ms) {
  for (int i = 0; i < count_; ++i) {
    ready[i] = 0;
    if (wanted[i] == watched_[i]) continue;
    epoll_event ev{};
    ev.events = wanted[i];
    ev.data.u32 = static_cast<uint32_t>(i);
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fds_[i], &ev) != 0) return false;
    watched_[i] = wanted[i];
  }
  epoll_event events[kMaxDescriptors];
  const int n = epoll_wait(epoll_fd_, events, count_, timeout_ms);
  if (n < 0) return errno == EINTR;
  for (int k = 0; k < n; ++k) ready[events[k].data.u32] |= events[k].events;
  return true;
}

}  // namespace host
