// A fixture for the global commands: an installation of five lines, each
// with a socketpair as its device (the far end kept by the test to see what
// the caller receives), callers logged on with user records in the USER
// segment, and a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "records.h"
#include "support/test_installation.h"

namespace testsupport {

// 2001-09-09 00:00:00 UTC; the tests run with TZ=UTC0, so local = UTC.
constexpr int32_t kTestDay = 999993600;
constexpr int32_t At(int hour, int minute) { return kTestDay + hour * 3600 + minute * 60; }

// Replaces the process's clock while it lives.
class TestClock {
 public:
  explicit TestClock(int32_t now);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
  void Set(int32_t now);
};

// A caller as the main program leaves one after log-on.
struct Caller {
  explicit Caller(std::string n) : name(std::move(n)) {}
  Caller& Security(uint8_t v) { security = v; return *this; }
  Caller& City(std::string v) { city = std::move(v); return *this; }
  Caller& State(std::string v) { state = std::move(v); return *this; }
  Caller& Location(std::string v) { location = std::move(v); return *this; }
  Caller& Age(uint8_t v) { age = v; return *this; }
  Caller& Sex(uint8_t v) { sex = v; return *this; }
  Caller& Colour(uint8_t v) { colour = v; return *this; }

  std::string name;
  uint8_t security = 50;
  std::string city = "Portland";
  std::string state = "OR";
  std::string location;  // UserLocation; empty: the state is shown
  uint8_t age = 30;
  uint8_t sex = 1;
  uint8_t colour = 0;  // UserColor: 0 plain, 1 ANSI
};

class NodelinkTest : public InstallationTest {
 protected:
  static constexpr int kLines = 5;
  static constexpr int32_t kNow = At(14, 3);

  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  LineBlock* line(int n) { return inst_.Block(n); }
  UserRecord* user(int n) { return inst_.User(n); }
  LineBlock* lines() { return inst_.Block(0); }

  // Fills line n's user record and logs the caller on at kNow with an hour
  // left for the call.
  void LogOn(int n, const Caller& caller);
  // Keys arriving from line n's caller; they must fit the serial ring.
  void Type(int n, std::string_view keys);
  // Keys fed from a thread as the ring makes room (for long input).
  void TypeInBackground(int n, std::string keys);
  // Everything line n's caller has received so far.
  std::string Received(int n);
  int Peer(int n) const { return peer_[n]; }

  TestClock clock_{kNow};

 private:
  int peer_[kLines] = {-1, -1, -1, -1, -1};
  std::thread typist_;
  std::atomic<bool> stop_typing_{false};
};

// ANSI colour sequences of the colour numbers used here.
std::string Colour(int number);

}  // namespace testsupport
