// Connections per address: at once and per minute.
#include "host/connection_limits.h"

#include <gtest/gtest.h>

namespace {

using host::ConnectionLimits;
using Verdict = host::ConnectionLimits::Verdict;

TEST(ConnectionLimits, AtMostSoManyAtOnceFromOneAddress) {
  ConnectionLimits limits({.at_once = 2, .per_minute = 100});
  EXPECT_EQ(limits.Admit("10.0.0.1", 0), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.1", 0), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.1", 0), Verdict::kTooMany);
  EXPECT_EQ(limits.Admit("10.0.0.2", 0), Verdict::kAdmit);
  limits.Release("10.0.0.1");
  EXPECT_EQ(limits.Admit("10.0.0.1", 1), Verdict::kAdmit);
  // Releasing more than was admitted does not make room for extra.
  for (int i = 0; i < 5; ++i) limits.Release("10.0.0.3");
  EXPECT_EQ(limits.Admit("10.0.0.3", 1), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.3", 1), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.3", 1), Verdict::kTooMany);
}

TEST(ConnectionLimits, AtMostSoManyNewOnesAMinuteAndRefusalsDoNotCount) {
  ConnectionLimits limits({.at_once = 100, .per_minute = 3});
  for (int t = 0; t < 3; ++t) {
    ASSERT_EQ(limits.Admit("10.0.0.1", t), Verdict::kAdmit);
    limits.Release("10.0.0.1");
  }
  EXPECT_EQ(limits.Admit("10.0.0.1", 30), Verdict::kTooOften);
  EXPECT_EQ(limits.Admit("10.0.0.1", 59), Verdict::kTooOften);
  EXPECT_EQ(limits.Admit("10.0.0.1", 60), Verdict::kAdmit);  // the first is a minute old
  EXPECT_EQ(limits.Admit("10.0.0.1", 61), Verdict::kAdmit);
  EXPECT_EQ(limits.Admit("10.0.0.1", 61), Verdict::kTooOften);
}

TEST(ConnectionLimits, ManyAddressesDoNotGrowTheTableForGood) {
  ConnectionLimits limits({.at_once = 1, .per_minute = 1});
  // 20000 addresses, each connecting once, 100 a second.
  for (int i = 0; i < 20000; ++i) {
    const std::string a = "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                          std::to_string(i % 250);
    ASSERT_EQ(limits.Admit(a, i / 100), Verdict::kAdmit);
    limits.Release(a);
  }
  // What is kept is bounded by the last minute's addresses, not by all of them.
  EXPECT_LE(limits.tracked(), 2 * 6000u + 1);
  EXPECT_EQ(limits.Admit("10.0.0.0", 1000), Verdict::kAdmit);  // long after, the first is new again
}

}  // namespace
