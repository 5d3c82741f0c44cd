// Failed log-ons: the growing wait, the locks on names and addresses, the
// window, and the end of a lock.
#include "host/logon_guard.h"

#include <gtest/gtest.h>

namespace {

using host::LogOnGuard;
using host::LogOnPolicy;

LogOnPolicy Policy() {
  LogOnPolicy p;
  p.delay_seconds = 2;
  p.max_delay_seconds = 30;
  p.per_account = 3;
  p.per_address = 5;
  p.window_seconds = 600;
  p.lockout_seconds = 900;
  return p;
}

TEST(LogOnGuard, TheWaitDoublesWithEachFailureUpToItsLimit) {
  LogOnPolicy p = Policy();
  p.per_account = 100;
  p.per_address = 100;
  LogOnGuard guard(p);
  const int expected[] = {2, 4, 8, 16, 30, 30};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(guard.RecordFailure("Alice", "10.0.0.1", 1000 + i).delay_seconds, expected[i]) << "failure " << i + 1;
  }
  // Another name from the same address waits as long as the address has failed.
  EXPECT_EQ(guard.RecordFailure("Bob", "10.0.0.1", 1010).delay_seconds, 30);
  // No wait at all when the policy says 0.
  p.delay_seconds = 0;
  LogOnGuard no_wait(p);
  EXPECT_EQ(no_wait.RecordFailure("Alice", "10.0.0.1", 1000).delay_seconds, 0);
}

TEST(LogOnGuard, TooManyFailuresLockTheNameForEveryAddressUntilTheLockEnds) {
  LogOnGuard guard(Policy());
  EXPECT_FALSE(guard.RecordFailure("Alice", "10.0.0.1", 100).account_locked);
  EXPECT_FALSE(guard.RecordFailure("Alice", "10.0.0.2", 101).account_locked);
  EXPECT_TRUE(guard.RecordFailure("Alice", "10.0.0.3", 102).account_locked);
  EXPECT_EQ(guard.AccountLockedFor("Alice", 102), 900);
  EXPECT_EQ(guard.AccountLockedFor("Alice", 1001), 1);
  EXPECT_EQ(guard.AccountLockedFor("Alice", 1002), 0);
  EXPECT_EQ(guard.AccountLockedFor("Bob", 102), 0);
  // After the lock the count starts again.
  EXPECT_FALSE(guard.RecordFailure("Alice", "10.0.0.1", 1003).account_locked);
}

TEST(LogOnGuard, FailuresOutsideTheWindowNoLongerCount) {
  LogOnGuard guard(Policy());
  guard.RecordFailure("Alice", "", 0);
  guard.RecordFailure("Alice", "", 100);
  EXPECT_FALSE(guard.RecordFailure("Alice", "", 601).account_locked);  // the first is out of the window
  EXPECT_TRUE(guard.RecordFailure("Alice", "", 602).account_locked);
}

TEST(LogOnGuard, AnAddressIsLockedAfterFailuresUnderAnyNames) {
  LogOnGuard guard(Policy());
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(guard.RecordFailure("Name " + std::to_string(i), "10.0.0.9", 50).address_locked);
  EXPECT_TRUE(guard.RecordFailure("Name 4", "10.0.0.9", 50).address_locked);
  EXPECT_EQ(guard.AddressLockedFor("10.0.0.9", 60), 890);
  EXPECT_EQ(guard.AddressLockedFor("10.0.0.8", 60), 0);
  // Calls without an address (the console, modems) are never locked by address.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(guard.RecordFailure("Name", "", 50).address_locked);
  EXPECT_EQ(guard.AddressLockedFor("", 50), 0);
}

TEST(LogOnGuard, AGoodLogOnForgetsTheNamesFailuresButNotTheAddresss) {
  LogOnGuard guard(Policy());
  guard.RecordFailure("Alice", "10.0.0.1", 10);
  guard.RecordFailure("Alice", "10.0.0.1", 11);
  guard.RecordSuccess("Alice");
  EXPECT_FALSE(guard.RecordFailure("Alice", "10.0.0.1", 12).account_locked);
  EXPECT_EQ(guard.RecordFailure("Alice", "10.0.0.1", 13).delay_seconds, 16);  // the address's fourth
}

TEST(LogOnGuard, MadeUpNamesDoNotGrowTheTablesForGood) {
  LogOnPolicy p = Policy();
  p.per_account = 1000;
  LogOnGuard guard(p);
  // 20000 made-up names, one failure each, a second apart (window 600 s).
  for (int i = 0; i < 20000; ++i) guard.RecordFailure("Name " + std::to_string(i), "", i);
  EXPECT_LE(guard.tracked(), 4096u + 1);
}

}  // namespace
