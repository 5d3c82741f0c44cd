// A fixture for output tests: an installation whose lines 1 to 3 have a
// socketpair as their serial device, the far end kept by the test to see
// what a caller receives, plus the sysop's screen and a replaceable clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>

#include "installation/installation.h"
#include "platform/screen.h"
#include "support/test_installation.h"

namespace testsupport {

// A clock the test sets; counts how often it is read, so a test knows when
// the code under test has noted the time.
class FakeClock {
 public:
  explicit FakeClock(int32_t now);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Set(int32_t now);
  int reads() const;
  // Waits until the clock has been read at least n times (false after 30 s).
  bool WaitForReads(int n) const;
};

class LineOutputTest : public InstallationTest {
 protected:
  static constexpr int kSerialLines = 3;  // lines 1..3 get a socketpair

  void SetUp() override;
  void TearDown() override;

  LineBlock* line(int n) { return inst_.Block(n); }
  UserRecord* user(int n) { return inst_.User(n); }
  // A line served as an ANSI (colour 1) or plain caller, paging off.
  void Caller(int n, uint8_t colour, uint8_t page_length = 0, int16_t more = 0);

  // Everything the caller on line n has received so far.
  std::string Received(int n);
  // The far end of line n's device.
  int Peer(int n) const { return peer_[n]; }
  // Gives line n a fresh connected device of the given socket type.
  void NewDevice(int n, int type);

  platform::ScreenState* screen() { return inst_.Screen(); }
  // The characters of a screen row, trailing blanks removed.
  std::string ScreenRow(int row);
  std::string ScreenText();  // all rows that hold anything, joined by '|'

 private:
  int peer_[kSerialLines + 1] = {-1, -1, -1, -1};
};

}  // namespace testsupport
