// The few descriptors one thread waits on, kept in an epoll set: a wait does
// not register every descriptor anew as poll does, and a descriptor's events
// are changed only when they differ from those of the wait before.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace host {

class FdWatch {
 public:
  FdWatch() = default;
  ~FdWatch() { Close(); }
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  static constexpr int kMaxDescriptors = 4;
  // Watches `fds` (at most kMaxDescriptors), for nothing until the first
  // wait. False when the set cannot be made.
  bool Open(std::initializer_list<int> fds);
  void Close();
  // Waits up to `timeout_ms` (-1: no limit) until a descriptor is ready for
  // the epoll events `wanted` names for it (one entry per descriptor, in
  // the order given to Open); `ready` gets each one's events. Hang-ups and
  // errors are always reported. A wait cut short by a signal reports
  // nothing. False when waiting fails.
  bool Wait(const uint32_t* wanted, uint32_t* ready, int timeout_ms);

 private:
  int epoll_fd_ = -1;
  int count_ = 0;
  int fds_[kMaxDescriptors] = {};
  uint32_t watched_[kMaxDescriptors] = {};
};

}  // namespace host
