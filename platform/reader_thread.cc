/*
 * Keeps a fixed table of reader slots, one per registered thread, whose futex words pass requests
 * between threads. ReaderSuspend sets suspended and signals the reader out of ppoll; the reader
 * sees the flag in WaitForDevice, parks in ParkWhileSuspended and sets parked, on which the
 * suspender waits. ReaderResume clears suspended and wakes the parked reader; ReaderCancel sets
 * cancelled and wakes both kinds of wait.
 */
#include "platform/reader_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/errors.h"
#include "platform/futex.h"
#include "platform/reader_park.h"

namespace platform {
namespace {

constexpr int kMaxReaders = 256;

struct ReaderSlot {
  bool used = false;  // guarded by g_registry
  pthread_t thread{};
  uint32_t suspended = 0;  // futex word: 1 while a stop is requested
  uint32_t parked = 0;     // futex word: 1 while the reader is parked
  uint32_t cancelled = 0;
};

std::mutex g_registry;
ReaderSlot g_slots[kMaxReaders];

thread_local int t_slot = -1;
thread_local sigset_t t_wait_mask;  // the reader's mask while it polls

int WakeSignal() { return SIGRTMIN + 2; }

void OnWakeSignal(int) {}

void InstallWakeHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnWakeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the signal must end the poll
    sigaction(WakeSignal(), &sa, nullptr);
  });
}

uint32_t Load(const uint32_t* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
void Store(uint32_t* w, uint32_t v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }

ReaderSlot* SlotOf(uint16_t id) {
  // Identifiers run from 1 to kMaxReaders and map to slot id - 1; 0 and unregistered slots give
  // null. Every caller holds g_registry, which guards used.
  if (id == kNoReader || id > kMaxReaders) return nullptr;
  ReaderSlot* s = &g_slots[id - 1];
  return s->used ? s : nullptr;
}

// Runs on the reader thread. Setting and waking parked lets a waiting ReaderSuspend return; the
// loop rechecks both flags after each wake, and a cancel ends the park too.
void ParkWhileSuspended(ReaderSlot* s) {
  ReaderNotifyPark(true);  // before the stop request can return
  Store(&s->parked, 1);
  futex::WakeAll(&s->parked);
  while (Load(&s->suspended) == 1 && Load(&s->cancelled) == 0)
    futex::Wait(&s->suspended, 1, futex::Deadline{});
  ReaderNotifyPark(false);
  Store(&s->parked, 0);
}

timespec MsToTimespec(int64_t ms) {
  return timespec{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
}

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One poll with the time left; -1 with errno on failure.
int PollOnce(int fd, short events, int64_t deadline, const sigset_t* mask, short* revents) {
  pollfd p{fd, events, 0};
  timespec left{};
  const timespec* limit = nullptr;
  if (deadline >= 0) {
    const int64_t ms = deadline - NowMs();
    // A deadline already past becomes a zero timeout, so ppoll only checks readiness.
    left = MsToTimespec(ms > 0 ? ms : 0);
    limit = &left;
  }
  const int rc = ppoll(&p, 1, limit, mask);
  *revents = rc > 0 ? p.revents : 0;
  return rc;
}

}  // namespace

uint16_t ReaderRegister(uint16_t* id) {
  InstallWakeHandler();
  std::lock_guard lock(g_registry);
  for (int i = 0; i < kMaxReaders; ++i) {
    ReaderSlot& s = g_slots[i];
    if (s.used) continue;
    s.used = true;
    s.thread = pthread_self();
    // Reset because a slot is reused after an earlier reader unregisters.
    Store(&s.suspended, 0);
    Store(&s.parked, 0);
    Store(&s.cancelled, 0);
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    // Keeps the wake signal blocked outside ppoll; t_wait_mask becomes the earlier mask with that
    // signal unblocked, for ppoll and for ReaderUnregister.
    pthread_sigmask(SIG_BLOCK, &wake, &t_wait_mask);
    sigdelset(&t_wait_mask, WakeSignal());
    t_slot = i;
    *id = static_cast<uint16_t>(i + 1);
    return kNoError;
  }
  return kErrNotEnoughMemory;
}

void ReaderUnregister() {
  if (t_slot < 0) return;
  std::lock_guard lock(g_registry);
  g_slots[t_slot].used = false;
  t_slot = -1;
  pthread_sigmask(SIG_SETMASK, &t_wait_mask, nullptr);
}

uint16_t ReaderSuspend(uint16_t id, int32_t timeout_ms) {
  ReaderSlot* s;
  {
    std::lock_guard lock(g_registry);
    s = SlotOf(id);
    if (!s) return kErrInvalidParameter;
    // The flag is stored before the signal is sent, so a reader interrupted by that signal finds
    // the flag set.
    Store(&s->suspended, 1);
    if (Load(&s->parked) == 1) return kNoError;
    pthread_kill(s->thread, WakeSignal());
  }
  const futex::Deadline deadline = futex::Deadline::After(timeout_ms);
  while (Load(&s->parked) == 0) {
    // After a timeout parked is read once more, as the reader may have parked just then.
    if (futex::Wait(&s->parked, 0, deadline) == futex::WaitResult::kTimedOut &&
        Load(&s->parked) == 0)
      return kErrSemTimeout;
  }
  return kNoError;
}

uint16_t ReaderResume(uint16_t id) {
  std::lock_guard lock(g_registry);
  ReaderSlot* s = SlotOf(id);
  if (!s) return kErrInvalidParameter;
  Store(&s->suspended, 0);
  futex::WakeAll(&s->suspended);
  return kNoError;
}

uint16_t ReaderCancel(uint16_t id) {
  std::lock_guard lock(g_registry);
  ReaderSlot* s = SlotOf(id);
  if (!s) return kErrInvalidParameter;
  Store(&s->cancelled, 1);
  // The futex wake ends a park and the signal ends a ppoll; either way the reader then sees
  // cancelled.
  futex::WakeAll(&s->suspended);
  pthread_kill(s->thread, WakeSignal());
  return kNoError;
}

bool ReaderIsParked(uint16_t id) {
  std::lock_guard lock(g_registry);
  ReaderSlot* s = SlotOf(id);
  return s && Load(&s->parked) == 1;
}

uint16_t WaitForDevice(int fd, short events, int32_t timeout_ms, short* revents) {
  *revents = 0;
  // A thread that never registered gets a plain poll with no park or cancel checks.
  ReaderSlot* self = t_slot >= 0 ? &g_slots[t_slot] : nullptr;
  // Deadline in monotonic milliseconds, -1 for none: a timeout of 500 at time 10000 gives 10500,
  // and polls after an interruption get only the time left.
  int64_t deadline = timeout_ms < 0 ? -1 : NowMs() + timeout_ms;
  for (;;) {
    if (self) {
      if (Load(&self->cancelled)) return kErrInterrupt;
      if (Load(&self->suspended)) {
        ParkWhileSuspended(self);
        // A stopped reader's wait starts over when it runs again.
        if (timeout_ms >= 0) deadline = NowMs() + timeout_ms;
        continue;
      }
    }
    const int rc = PollOnce(fd, events, deadline, self ? &t_wait_mask : nullptr, revents);
    // An interruption, usually the wake signal, loops back so the flags are checked before the
    // next poll.
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return ErrorFromErrno(errno);
    // A stop requested while the poll returned goes first: the reader must
    // not take bytes meant for whoever stopped it.
    if (self && rc > 0 && Load(&self->suspended)) continue;
    return kNoError;
  }
}

}  // namespace platform
