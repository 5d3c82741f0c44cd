#include "host/user_fields.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using host::LastRead;
using host::SetLastRead;

TEST(UserFields, EveryConfigurableAreaKeepsItsLastReadPointer) {
  UserRecord u{};
  const struct {
    int area;
    int32_t number;
  } cases[] = {{1, 11}, {32, 320}, {33, 330}, {100, 1000}, {999, 9990}};
  for (const auto& c : cases) ASSERT_TRUE(SetLastRead(&u, c.area, c.number)) << c.area;
  ASSERT_TRUE(SetLastRead(&u, 100, 1001));  // moves on in place
  for (const auto& c : cases) EXPECT_EQ(LastRead(u, c.area), c.area == 100 ? 1001 : c.number) << c.area;
  EXPECT_EQ(LastRead(u, 34), 0);
  // The pointers stay in the program's own bytes of the record.
  UserRecord named{};
  memcpy(named.UserName, "Ann", 3);
  named.UserLocation[0] = 'X';
  for (int area = 1; area <= 999; ++area) SetLastRead(&named, area, area);
  EXPECT_STREQ(named.UserName, "Ann");
  EXPECT_EQ(named.UserLocation[0], 'X');
}

TEST(UserFields, OutOfRangeAreasAndAFullTableKeepNothing) {
  UserRecord u{};
  for (int area : {0, -1, 1000}) {
    EXPECT_FALSE(SetLastRead(&u, area, 5)) << area;
    EXPECT_EQ(LastRead(u, area), 0) << area;
  }
  for (int i = 0; i < host::kLastReadTableEntries; ++i) ASSERT_TRUE(SetLastRead(&u, 33 + i, i + 1));
  EXPECT_FALSE(SetLastRead(&u, 33 + host::kLastReadTableEntries, 7));
  EXPECT_EQ(LastRead(u, 33 + host::kLastReadTableEntries), 0);
  EXPECT_TRUE(SetLastRead(&u, 33, 50));  // areas already held still move on
  EXPECT_EQ(LastRead(u, 33), 50);
  EXPECT_TRUE(SetLastRead(&u, 5, 6));    // areas 1-32 never need the table
}

}  // namespace
