#include "host/password.h"

#include <gtest/gtest.h>

namespace {

TEST(Password, SaltedHashVerifiesOnlyTheRightPassword) {
  const std::string a = host::HashPassword("open sesame");
  const std::string b = host::HashPassword("open sesame");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.rfind("$y$", 0), 0u);               // yescrypt
  EXPECT_NE(a, b);                                 // a fresh salt each time
  EXPECT_EQ(a.find("open sesame"), std::string::npos);
  EXPECT_TRUE(host::VerifyPassword("open sesame", a));
  EXPECT_TRUE(host::VerifyPassword("open sesame", b));
  EXPECT_FALSE(host::VerifyPassword("open sesamE", a));
  EXPECT_FALSE(host::VerifyPassword("", a));
  EXPECT_FALSE(host::VerifyPassword("open sesame", ""));       // no hash stored
  EXPECT_FALSE(host::VerifyPassword("open sesame", "plain"));  // never a clear-text match
}

TEST(Password, TheDecoyForUnknownNamesCostsAsMuchAsARealHash) {
  const std::string& decoy = host::DecoyHash();
  const std::string real = host::HashPassword("open sesame");
  // "$y$" and the cost parameters up to the salt are the same.
  ASSERT_EQ(decoy.rfind("$y$", 0), 0u);
  EXPECT_EQ(decoy.substr(0, decoy.find('$', 3)), real.substr(0, real.find('$', 3)));
  EXPECT_EQ(&decoy, &host::DecoyHash());  // made once
  for (const char* typed : {"", "open sesame", "no such caller"}) EXPECT_FALSE(host::VerifyPassword(typed, decoy));
}

}  // namespace
