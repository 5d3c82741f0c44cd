// The time report: five lines, their arithmetic and their colours.
#include <gtest/gtest.h>

#include <string>

#include "nodelink.h"
#include "nodelink_fixture.h"

namespace testsupport {
namespace {

class TimeLeftTest : public NodelinkTest {
 protected:
  void SetUp() override {
    NodelinkTest::SetUp();
    LogOn(1, Caller("John"));
    user(1)->UserDayLimit = 60;
    user(1)->UserDayUsed = 0;
  }

  std::string Report() {
    EXPECT_EQ(GLOTIMELEFT(lines(), line(1)), 1);
    return Received(1);
  }
};

struct Times {
  const char* what;
  int32_t logon_ago;  // seconds before now
  int32_t call_end;   // seconds after now
  int32_t credit;
  uint16_t limit, used;
  const char* online;
  const char* this_call;
  const char* today;
};

TEST_F(TimeLeftTest, MinutesAreCountedWithTruncatingDivisions) {
  // Worked from the rows: Minutes Online is whole minutes since log-on plus one (1830 s gives 31);
  // This Call is whole minutes to CallEnd plus credit minutes plus one (1200 s gives 21, -600 s
  // gives -9, -59 s truncates to 1); Today is limit minus used minus whole minutes online plus
  // credit minutes, shown as 0 when negative (60 - 10 - 30 = 20, 60 + 10 - 2 = 68).
  const Times cases[] = {
      {"just logged on", 0, 600, 0, 60, 0, "1", "11", "60"},
      {"59 seconds online", 59, 59, 0, 60, 0, "1", "1", "60"},
      {"a minute online", 60, 600, 0, 60, 0, "2", "11", "59"},
      {"half an hour online", 1830, 1200, 0, 60, 10, "31", "21", "20"},
      {"chat credit of 600 s", 0, 600, 600, 60, 0, "1", "21", "70"},
      {"credit and minutes online", 150, 30, 600, 60, 0, "3", "11", "68"},
      {"over the limit shows 0", 0, 600, 0, 60, 70, "1", "11", "0"},
      {"used up by this call", 3660, 600, 0, 60, 0, "62", "11", "0"},
      {"past the end of the call", 0, -59, 0, 60, 0, "1", "1", "60"},
      {"well past the end", 0, -600, 0, 60, 0, "1", "-9", "60"},
  };
  for (const Times& c : cases) {
    SCOPED_TRACE(c.what);
    line(1)->LogonTime = kNow - c.logon_ago;
    line(1)->CallEnd = kNow + c.call_end;
    line(1)->TimeCredit = c.credit;
    user(1)->UserDayLimit = c.limit;
    user(1)->UserDayUsed = c.used;
    const std::string report = Report();
    EXPECT_NE(report.find("Minutes Online: " + std::string(c.online) + "\r\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Time Left This Call: " + std::string(c.this_call) + "\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Time Left Today: " + std::string(c.today) + "\r\n"), std::string::npos)
        << report;
  }
}

TEST_F(TimeLeftTest, TheFiveLinesAsStored) {
  line(1)->LogonTime = At(9, 5);
  line(1)->CallEnd = kNow + 600;
  user(1)->UserDayLimit = 400;
  user(1)->UserDayUsed = 10;
  // 9:05 to 14:03 is 298 minutes (and 298 whole minutes ago).
  EXPECT_EQ(Report(),
            "\r\n         Current Time: 2:03pm"
            "\r\n       Time Logged In: 9:05am"
            "\r\n       Minutes Online: 299"
            "\r\n  Time Left This Call: 11"
            "\r\n      Time Left Today: 92"
            "\r\n");
}

TEST_F(TimeLeftTest, ClockTimesHaveNoLeadingBlank) {
  // Noon shows as 12:30pm and a quarter past midnight as 12:15am: a 12-hour clock in which hour 0
  // shows as 12.
  clock_.Set(At(12, 30));
  line(1)->LogonTime = At(0, 15);
  const std::string report = Report();
  EXPECT_NE(report.find("Current Time: 12:30pm\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Time Logged In: 12:15am\r\n"), std::string::npos) << report;
}

TEST_F(TimeLeftTest, MonthModeUsesTheMonthFieldsAndWording) {
  // The day fields are set used up (60 of 60): if they were read, the value would be 0, so 600 -
  // 100 = 500 shows the month fields are the ones used.
  inst_.Gis()->MonthlyTime = 1;
  user(1)->UserMonthLimit = 600;
  user(1)->UserMonthUsed = 100;
  user(1)->UserDayLimit = 60;
  user(1)->UserDayUsed = 60;
  const std::string report = Report();
  EXPECT_NE(report.find("\r\n Time Left This Month: 500\r\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("Today"), std::string::npos);
}

TEST_F(TimeLeftTest, LabelsGreenValuesWhiteThenTheDefaultColour) {
  user(1)->UserColor = 1;
  line(1)->CallEnd = kNow + 600;
  const std::string green = Colour(32), white = Colour(37);
  EXPECT_EQ(Report(), green + "\r\n         Current Time: " + white + "2:03pm" +
                          green + "\r\n       Time Logged In: " + white + "2:03pm" +
                          green + "\r\n       Minutes Online: " + white + "1" +
                          green + "\r\n  Time Left This Call: " + white + "11" +
                          green + "\r\n      Time Left Today: " + white + "60" +
                          Colour(37) + "\r\n");
  // The report ends by switching back to colour 37 and records it in CurColour, so later output
  // starts from the right colour.
  EXPECT_EQ(line(1)->CurColour, 37);
}

}  // namespace
}  // namespace testsupport
