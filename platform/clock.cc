/*
 * Now and SleepMs read the system clock and really sleep unless SetTimeSource or SetSleeper has
 * stored a replacement; the stores are release and the loads acquire, so any thread may swap or
 * call them.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

std::atomic<TimeSource> g_source{nullptr};
std::atomic<Sleeper> g_sleeper{nullptr};

}  // namespace

int32_t Now() {
  if (TimeSource source = g_source.load(std::memory_order_acquire)) return source();
  // The system time is narrowed to a signed 32-bit value.
  return static_cast<int32_t>(time(nullptr));
}

void SleepMs(int32_t ms) {
  if (Sleeper sleeper = g_sleeper.load(std::memory_order_acquire)) return sleeper(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetTimeSource(TimeSource source) { g_source.store(source, std::memory_order_release); }

void SetSleeper(Sleeper sleeper) { g_sleeper.store(sleeper, std::memory_order_release); }

}  // namespace platform
