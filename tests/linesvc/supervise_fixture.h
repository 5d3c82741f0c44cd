// Shared by the session-supervision tests: callers logged on at lines 1 to 3
// with a socketpair each (the test sees what they receive), and the colour
// sequences a colour caller gets, written out as the terminal sees them.
#pragma once

#include <cstring>
#include <span>
#include <string>

#include "line_fixture.h"
#include "linesvc.h"

namespace supervisetest {

inline const std::string kGreen = "\x1b[0;32m";        // 32
inline const std::string kMagenta = "\x1b[0;35m";      // 35
inline const std::string kCyan = "\x1b[0;36m";         // 36
inline const std::string kWhite = "\x1b[0;37m";        // 37
inline const std::string kBrightRed = "\x1b[1;31m";    // 95
inline const std::string kBrightGreen = "\x1b[1;32m";  // 96
inline const std::string kYellow = "\x1b[1;33m";       // 97
inline const std::string kBrightCyan = "\x1b[1;36m";   // 100
inline const std::string kBrightWhite = "\x1b[1;37m";  // 101

class SuperviseTest : public testsupport::LineOutputTest {
 protected:
  void SetUp() override {
    LineOutputTest::SetUp();
    for (int n = 0; n <= kSerialLines; ++n) line(n)->CallState = 0;
  }

  // A caller named `name` logged on at line n, colour or plain.
  void LogOn(int n, const char* name, uint8_t colour = 1) {
    memset(user(n)->UserName, 0, sizeof user(n)->UserName);
    strncpy(user(n)->UserName, name, sizeof user(n)->UserName - 1);
    Caller(n, colour);
    line(n)->CallState = 2;
  }

  void Keys(int n, const std::string& keys) {
    ASSERT_EQ(inst_.PutSerial(n, std::span(reinterpret_cast<const uint8_t*>(keys.data()), keys.size())),
              keys.size());
  }

  LineBlock* lines() { return inst_.Block(0); }
};

}  // namespace supervisetest
