#include <gtest/gtest.h>

#include <cstring>

#include "linesvc.h"
#include "support/child_process.h"

namespace {

// Local standard time in the default zone is UTC - 8 h; these helpers build
// the UTC value for a local standard wall-clock time.
int32_t LocalStandard(int year, int month, int day, int hour, int minute) {
  static const int kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t days = 0;
  for (int y = 1970; y < year; ++y) days += (y % 4 == 0) ? 366 : 365;
  days += kCumulative[month - 1] + (month > 2 && year % 4 == 0 ? 1 : 0) + day - 1;
  return static_cast<int32_t>(days * 86400 + hour * 3600 + minute * 60 + 8 * 3600);
}

class TimeStringTest : public ::testing::Test {
 protected:
  // The zone is read once per process; these tests need the default.
  static void SetUpTestSuite() { unsetenv("TZ"); }
};

struct Split {
  const char* what;
  int32_t when;
  int year, month, day, hour, minute;
};

TEST_F(TimeStringTest, UnixToDosSplitsIntoLocalDateAndClock) {
  const Split cases[] = {
      {"leap day", LocalStandard(1992, 2, 29, 10, 0), 1992, 2, 29, 10, 0},
      {"day after leap day", LocalStandard(1992, 3, 1, 10, 0), 1992, 3, 1, 10, 0},
      {"first hour after a leap year", LocalStandard(1981, 1, 1, 0, 30), 1981, 1, 1, 0, 30},
      {"before daylight window", LocalStandard(1991, 4, 29, 1, 59), 1991, 4, 29, 1, 59},
      {"window opens", LocalStandard(1991, 4, 29, 2, 0), 1991, 4, 29, 3, 0},
      {"inside window, October", LocalStandard(1991, 10, 24, 1, 0), 1991, 10, 24, 2, 0},
      {"window has closed", LocalStandard(1991, 10, 24, 2, 0), 1991, 10, 24, 2, 0},
      {"leap year opens a day earlier", LocalStandard(1992, 4, 28, 2, 0), 1992, 4, 28, 3, 0},
      {"leap year closes a day earlier", LocalStandard(1992, 10, 23, 2, 0), 1992, 10, 23, 2, 0},
      {"new year's eve", LocalStandard(1999, 12, 31, 23, 59), 1999, 12, 31, 23, 59},
  };
  for (const Split& c : cases) {
    CalendarDate date;
    ClockTime clock;
    memset(&clock, 0xEE, sizeof clock);
    EXPECT_EQ(UNIXTODOS(c.when, &date, &clock), 0);
    EXPECT_EQ(date.Year, c.year) << c.what;
    EXPECT_EQ(date.Month, c.month) << c.what;
    EXPECT_EQ(date.Day, c.day) << c.what;
    EXPECT_EQ(clock.Hour, c.hour) << c.what;
    EXPECT_EQ(clock.Minute, c.minute) << c.what;
    EXPECT_EQ(clock.Hundredths, 0) << c.what;
    EXPECT_EQ(clock.Second, 0) << c.what;
  }
}

TEST_F(TimeStringTest, ClockAndDateStrings) {
  struct Case {
    int32_t when;
    int16_t format;
    const char* text;
  } cases[] = {
      {LocalStandard(1991, 1, 5, 12, 0), 1, "12:00pm"},
      {LocalStandard(1991, 1, 5, 0, 0), 1, "12:00am"},
      {LocalStandard(1991, 1, 5, 13, 7), 1, " 1:07pm"},
      {LocalStandard(1991, 1, 5, 9, 5), 1, " 9:05am"},
      {LocalStandard(1991, 1, 5, 0, 15), 1, "12:15am"},
      {LocalStandard(1991, 3, 5, 10, 0), 2, "05-Mar-91"},
      {LocalStandard(2000, 3, 5, 10, 0), 2, "05-Mar-100"},
  };
  for (const Case& c : cases) {
    char text[11];
    EXPECT_EQ(TIMESTRING(text, c.when, c.format), 1);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(TimeStringTest, OtherFormatsLeaveTheBufferAlone) {
  for (int16_t format : {0, 3, -1}) {
    char text[11] = "untouched";
    EXPECT_EQ(TIMESTRING(text, 700000000, format), 0);
    EXPECT_STREQ(text, "untouched");
  }
}

// The zone is read once per process, so another zone needs another process.
CHILD_ROLE(split_in_zone) {
  if (args.at(0).empty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", args.at(0).c_str(), 1);
  }
  CalendarDate date;
  ClockTime clock;
  UNIXTODOS(std::stoi(args.at(1)), &date, &clock);
  return clock.Hour;
}

TEST(TimeZone, PosixStyleSettingsGiveOffsetAndDaylightOthersTheDefault) {
  const int32_t noon_utc_july_1991 = 678369600;  // 1991-07-01 12:00:00 UTC
  struct Case {
    const char* tz;
    int hour;
  } cases[] = {
      {"EST5", 7},         // 5 hours west, no daylight saving
      {"EST5EDT", 8},      // daylight window open in July
      {"CET-1", 13},       // east of UTC
      {"IST-5:30", 17},    // minutes in the offset (17:30)
      {"UTC0", 12},
      {"CET-1CEST", 14},          // east of UTC, daylight window open
      {"Nowhere/Atlantis", 5},    // no such zone: 8 hours west with daylight
      {":/dev/null", 5},          // not a zone file: the same
      {"", 5},                    // no TZ at all: the same
  };
  for (const Case& c : cases) {
    pid_t child = testsupport::SpawnChild("split_in_zone", {c.tz, std::to_string(noon_utc_july_1991)});
    EXPECT_EQ(testsupport::WaitChild(child), c.hour) << c.tz;
  }
}

TEST(BitSet, ReadClearAndSetOneBitOnly) {
  uint8_t bytes[5] = {};  // odd start, as in a line block
  uint8_t* set = bytes + 1;
  EXPECT_EQ(UU1BIT(17, set), 17);
  EXPECT_EQ(set[2], 0x02);  // mask 2 of the second 16-bit word
  EXPECT_EQ(UURDBIT(17, set), 1);
  EXPECT_EQ(UURDBIT(16, set), 0);
  EXPECT_EQ(UURDBIT(18, set), 0);
  UU1BIT(0, set);
  UU1BIT(15, set);
  EXPECT_EQ(UU0BIT(17, set), 17);
  EXPECT_EQ(UURDBIT(17, set), 0);
  EXPECT_EQ(set[0], 0x01);
  EXPECT_EQ(set[1], 0x80);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[4], 0);
}

TEST(BitSet, NegativeBitNumbersTouchNothing) {
  uint8_t guard[4] = {0xFF, 0, 0, 0};
  EXPECT_EQ(UU1BIT(-3, guard + 1), -3);
  EXPECT_EQ(UU0BIT(-3, guard + 1), -3);
  EXPECT_EQ(UURDBIT(-3, guard + 1), 0);
  EXPECT_EQ(guard[0], 0xFF);
}

}  // namespace
