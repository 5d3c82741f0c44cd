#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

std::atomic<TimeSource> g_source{nullptr};

}  // namespace

int32_t Now() {
  if (TimeSource source = g_source.load(std::memory_order_acquire)) return source();
  return static_cast<int32_t>(time(nullptr));
}

void SetTimeSource(TimeSource source) { g_source.store(source, std::memory_order_release); }

}  // namespace platform
