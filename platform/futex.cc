#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace platform::futex {
namespace {

constexpr long kNsPerMs = 1000000;
constexpr long kNsPerSec = 1000000000;
constexpr int32_t kFallbackSliceMs = 2;
constexpr uint32_t kFutexSize32 = 2;  // a 32-bit futex word, for futex_waitv

long FutexCall(const uint32_t* word, int op, uint32_t val, const timespec* ts,
               uint32_t val3) {
  return syscall(SYS_futex, const_cast<uint32_t*>(word), op, val, ts, nullptr, val3);
}

std::atomic<bool> g_waitv_missing{false};

}  // namespace

Deadline Deadline::After(int32_t timeout_ms) {
  Deadline d;
  if (timeout_ms < 0) return d;
  d.has_limit = true;
  clock_gettime(CLOCK_MONOTONIC, &d.at);
  d.at.tv_sec += timeout_ms / 1000;
  d.at.tv_nsec += static_cast<long>(timeout_ms % 1000) * kNsPerMs;
  if (d.at.tv_nsec >= kNsPerSec) {
    d.at.tv_sec += 1;
    d.at.tv_nsec -= kNsPerSec;
  }
  return d;
}

bool Deadline::Passed() const {
  if (!has_limit) return false;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_nsec >= at.tv_nsec);
}

WaitResult Wait(const uint32_t* word, uint32_t expected, const Deadline& deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, so repeated
  // waits in a loop never stretch the caller's limit.
  long rc = FutexCall(word, FUTEX_WAIT_BITSET, expected,
                      deadline.has_limit ? &deadline.at : nullptr, FUTEX_BITSET_MATCH_ANY);
  if (rc == 0) return WaitResult::kWoken;
  if (errno == ETIMEDOUT) return WaitResult::kTimedOut;
  // EAGAIN: the word already differs; EINTR: a signal; both mean "look again".
  return WaitResult::kValueChanged;
}

void WakeAll(const uint32_t* word) { FutexCall(word, FUTEX_WAKE, INT_MAX, nullptr, 0); }

WaitResult WaitAny(const uint32_t* const* words, const uint32_t* expected, int n,
                   const Deadline& deadline) {
  if (!g_waitv_missing.load(std::memory_order_relaxed)) {
    struct futex_waitv waiters[8] = {};
    for (int i = 0; i < n; ++i) {
      waiters[i].val = expected[i];
      waiters[i].uaddr = reinterpret_cast<uintptr_t>(words[i]);
      waiters[i].flags = kFutexSize32;
    }
    long rc = syscall(SYS_futex_waitv, waiters, n, 0,
                      deadline.has_limit ? &deadline.at : nullptr, CLOCK_MONOTONIC);
    if (rc >= 0) return WaitResult::kWoken;
    if (errno == ETIMEDOUT) return WaitResult::kTimedOut;
    if (errno != ENOSYS) return WaitResult::kValueChanged;
    g_waitv_missing.store(true, std::memory_order_relaxed);
  }
  // No vectored wait here: sleep on the first word for a short slice, then
  // let the caller look at all of them again.
  for (int i = 0; i < n; ++i) {
    if (__atomic_load_n(words[i], __ATOMIC_ACQUIRE) != expected[i])
      return WaitResult::kValueChanged;
  }
  Deadline slice = Deadline::After(kFallbackSliceMs);
  if (deadline.has_limit && !deadline.Passed()) {
    if (deadline.at.tv_sec < slice.at.tv_sec ||
        (deadline.at.tv_sec == slice.at.tv_sec && deadline.at.tv_nsec < slice.at.tv_nsec))
      slice = deadline;
  }
  WaitResult r = Wait(words[0], expected[0], slice);
  if (r == WaitResult::kTimedOut && !deadline.Passed()) return WaitResult::kValueChanged;
  return r;
}

}  // namespace platform::futex
