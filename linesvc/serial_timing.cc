/*
 * Keeps the clock behind SerialNow and SerialSleep in an atomic pointer that starts at the real
 * clock (seconds from time() and a thread sleep). SetSerialClock swaps the pointer, and nullptr
 * puts the real clock back.
 */
#include "linesvc/serial_timing.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace linesvc {
namespace {

int32_t RealNow() { return static_cast<int32_t>(time(nullptr)); }

void RealSleep(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

constexpr SerialClock kRealClock{RealNow, RealSleep};

std::atomic<const SerialClock*> g_clock{&kRealClock};

}  // namespace

int32_t SerialNow() { return g_clock.load()->now(); }

void SerialSleep(int32_t ms) { g_clock.load()->sleep_ms(ms); }

void SetSerialClock(const SerialClock* clock) { g_clock.store(clock ? clock : &kRealClock); }

}  // namespace linesvc
