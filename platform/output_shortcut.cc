#include "platform/output_shortcut.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <mutex>

namespace platform {
namespace {

constexpr int kRoutedDescriptors = 4096;

struct Route {
  std::mutex mutex;  // held while a write is inside the shortcut
  OutputShortcut* shortcut = nullptr;
};

std::array<Route, kRoutedDescriptors> g_routes;
// Routes set now: while none is, a send looks at no table entry.
std::atomic<int> g_routed{0};

}  // namespace

void SetOutputShortcut(int fd, OutputShortcut* shortcut) {
  if (fd < 0 || fd >= kRoutedDescriptors) return;
  Route& r = g_routes[static_cast<size_t>(fd)];
  std::lock_guard lock(r.mutex);
  if ((r.shortcut == nullptr) != (shortcut == nullptr)) g_routed.fetch_add(shortcut ? 1 : -1);
  r.shortcut = shortcut;
}

ssize_t SendToStream(int fd, const void* data, size_t length) {
  if (g_routed.load(std::memory_order_acquire) > 0 && fd >= 0 && fd < kRoutedDescriptors) {
    Route& r = g_routes[static_cast<size_t>(fd)];
    std::lock_guard lock(r.mutex);
    if (r.shortcut != nullptr) return r.shortcut->Send(fd, data, length);
  }
  return send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace platform
