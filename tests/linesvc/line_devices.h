// Real descriptors for a line under test: a pty (the line holds the slave,
// the test or a simulated modem the master) or a socketpair.
#pragma once

#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

// Closes what it holds.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct PtyPair {
  Fd master, slave;
  std::string slave_path;

  static PtyPair Open() {
    int m = -1, s = -1;
    char name[128] = {};
    PtyPair p;
    if (openpty(&m, &s, name, nullptr, nullptr) == 0) {
      p.master = Fd(m);
      p.slave = Fd(s);
      p.slave_path = name;
    }
    return p;
  }
};

struct SocketPair {
  Fd line, far;

  static SocketPair Open() {
    int sv[2] = {-1, -1};
    SocketPair p;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      p.line = Fd(sv[0]);
      p.far = Fd(sv[1]);
    }
    return p;
  }
};

// Reads what arrives on fd until `count` bytes came or `limit_ms` passed
// without any (a safety limit, not a timing assertion).
std::vector<uint8_t> ReadAvailable(int fd, size_t count, int limit_ms = 5000);

// Writes all bytes (the far end of a line is blocking or not).
bool WriteAll(int fd, const std::vector<uint8_t>& bytes);
inline bool WriteAll(int fd, const std::string& text) {
  return WriteAll(fd, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace testsupport

#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace testsupport {

// Puts a clock in place of the process's clock (platform/clock.h): time
// stands still unless a test moves it (or `step` seconds pass per look), and
// pauses are recorded instead of slept.
class FakeSerialClock {
 public:
  explicit FakeSerialClock(int32_t start = 1000000000, int32_t step = 0);
  ~FakeSerialClock();
  void Set(int32_t now) { now_ = now; }
  // What the next look at the clock will see.
  int32_t Upcoming() const { return now_; }
  std::vector<int32_t> Sleeps() const;

 private:
  static int32_t Now();
  static void Sleep(int32_t ms);

  static inline std::atomic<int32_t> now_{0};
  static inline std::atomic<int32_t> step_{0};
  static inline std::mutex mutex_;
  static inline std::vector<int32_t> sleeps_;
};

}  // namespace testsupport
