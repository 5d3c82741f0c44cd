/*
 * Pumps bytes through a line's descriptors and installs a fake clock for the platform layer.
 * FakeSerialClock keeps all its state in statics, so every instance shares one time and one list
 * of recorded sleeps.
 */
#include "line_devices.h"

#include <poll.h>

#include <cerrno>

namespace testsupport {

std::vector<uint8_t> ReadAvailable(int fd, size_t count, int limit_ms) {
  std::vector<uint8_t> out;
  while (out.size() < count) {
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, limit_ms);
    if (rc < 0 && errno == EINTR) continue;
    // Stops on timeout, poll error, or readiness without POLLIN, such as a hangup alone.
    if (rc <= 0 || !(p.revents & POLLIN)) break;
    uint8_t buf[256];
    // Asks only for what is still wanted, so later bytes stay on the descriptor.
    const ssize_t n = read(fd, buf, std::min(sizeof buf, count - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A full non-blocking far end waits up to a second for room, then tries again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace testsupport

namespace testsupport {

FakeSerialClock::FakeSerialClock(int32_t start, int32_t step) {
  now_ = start;
  step_ = step;
  {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }
  platform::SetTimeSource(Now);
  platform::SetSleeper(Sleep);
}

FakeSerialClock::~FakeSerialClock() {
  platform::SetTimeSource(nullptr);
  platform::SetSleeper(nullptr);
}

std::vector<int32_t> FakeSerialClock::Sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

// Each look returns the time, then advances it; with start 1000 and step 2, the looks give 1000,
// then 1002.
int32_t FakeSerialClock::Now() { return now_.fetch_add(step_); }

void FakeSerialClock::Sleep(int32_t ms) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(ms);
}

}  // namespace testsupport
