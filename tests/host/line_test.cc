// A line block's BaudRate holds the connect speed as an unsigned 16-bit number.
#include <gtest/gtest.h>

#include "host/line.h"

namespace {

uint16_t Stored(uint32_t speed) {
  LineBlock b{};
  host::StoreConnectSpeed(&b, speed);
  return static_cast<uint16_t>(b.BaudRate);
}

TEST(ConnectSpeed, ReadsAsTheSpeedItIs) {
  EXPECT_EQ(Stored(300), 300);
  EXPECT_EQ(Stored(2400), 2400);
  EXPECT_EQ(Stored(19200), 19200);
  EXPECT_EQ(Stored(host::kTelnetSpeed), 38400);
  EXPECT_EQ(Stored(57600), 57600);
}

TEST(ConnectSpeed, FasterThanTheFieldHoldsReadsAsItsLargestValue) {
  EXPECT_EQ(Stored(115200), 65535);
}

}  // namespace
