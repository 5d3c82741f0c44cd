/*
 * Maps PC keys to key codes and keeps this process's console key queue. The queue is a
 * mutex-guarded deque with a condition variable: ConsoleKeyPush appends and wakes every waiter,
 * ConsoleKeyGet takes keys in the order they were pushed, and the clear and count calls work under
 * the same mutex.
 */
#include "platform/keyboard.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {
namespace {

// Scan codes of the letter keys, 'A' to 'Z', on the PC keyboard.
constexpr uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct KeyQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<int16_t> keys;
};

// Built on first use, which the language makes thread-safe, so every thread shares one queue.
KeyQueue& Queue() {
  static KeyQueue queue;
  return queue;
}

}  // namespace

int16_t FunctionKey(int n, KeyModifier modifier) {
  if (n < 1 || n > 12) return -1;
  // F1-F10 lie in four runs of ten scan codes; F11 and F12 in pairs above.
  static constexpr uint8_t kLowBase[] = {0x3B, 0x54, 0x5E, 0x68};
  static constexpr uint8_t kHighBase[] = {0x85, 0x87, 0x89, 0x8B};
  // modifier indexes the base tables in enum order: Ctrl-F5 gives 0x5E + 4 = 0x62, key code 354,
  // and Alt-F12 gives 0x8B + 1, key code 396.
  const int m = static_cast<int>(modifier);
  const int scan = n <= 10 ? kLowBase[m] + n - 1 : kHighBase[m] + n - 11;
  return static_cast<int16_t>(kKeyExtended + scan);
}

int16_t AltKey(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  // The c < 128 test keeps a locale's non-ASCII letters out of the 26-entry table.
  if (std::isalpha(c) && c < 128) return static_cast<int16_t>(kKeyExtended + kLetterScan[std::toupper(c) - 'A']);
  // Digits 1-9 map to scan codes 0x78-0x80, so Alt-3 is 256 + 0x7A = 378; Alt-0 follows at 0x81.
  if (c >= '1' && c <= '9') return static_cast<int16_t>(kKeyExtended + 0x78 + (c - '1'));
  if (c == '0') return static_cast<int16_t>(kKeyExtended + 0x81);
  return -1;
}

int16_t KeyFromCharScan(uint8_t ch, uint8_t scan) {
  if (ch == 0 || ch == 224) return static_cast<int16_t>(kKeyExtended + scan);
  return ch;
}

void ConsoleKeyPush(int16_t code) {
  KeyQueue& q = Queue();
  {
    std::lock_guard lock(q.mutex);
    q.keys.push_back(code);
  }
  q.arrived.notify_all();
}

int16_t ConsoleKeyGet(int32_t timeout_ms) {
  KeyQueue& q = Queue();
  std::unique_lock lock(q.mutex);
  auto ready = [&q] { return !q.keys.empty(); };
  if (timeout_ms < 0) {
    q.arrived.wait(lock, ready);
  } else if (!q.arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return -1;
  }
  const int16_t code = q.keys.front();
  q.keys.pop_front();
  return code;
}

void ConsoleKeyClear() {
  KeyQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  q.keys.clear();
}

int ConsoleKeysQueued() {
  KeyQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  return static_cast<int>(q.keys.size());
}

}  // namespace platform
