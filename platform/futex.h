// Thin wrappers over the futex system calls (shared, not process-private:
// the words live in memory that several processes map).
#pragma once

#include <cstdint>
#include <ctime>

namespace platform::futex {

// An absolute CLOCK_MONOTONIC deadline; has_limit false means wait forever.
struct Deadline {
  bool has_limit = false;
  timespec at{};

  static Deadline After(int32_t timeout_ms);  // negative = forever
  bool Passed() const;
};

enum class WaitResult { kWoken, kValueChanged, kTimedOut };

// Sleeps while *word == expected, until woken or the deadline passes.
WaitResult Wait(const uint32_t* word, uint32_t expected, const Deadline& deadline);

// Wakes every waiter on word.
void WakeAll(const uint32_t* word);

// Sleeps while every words[i] == expected[i] (n <= 8), until one of them is
// woken or the deadline passes. Uses futex_waitv; where the kernel (or a
// tool such as valgrind) lacks it, falls back to short timed waits.
WaitResult WaitAny(const uint32_t* const* words, const uint32_t* expected, int n,
                   const Deadline& deadline);

}  // namespace platform::futex
