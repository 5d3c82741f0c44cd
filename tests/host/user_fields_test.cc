#include "host/user_fields.h"

#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/child_process.h"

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

// The zone is read once per process, so each zone gets a process of its own.
// args: TZ ("-" for none), time; exits with the local day number minus 19700.
CHILD_ROLE(local_day_in_zone) {
  if (args.at(0) == "-") {
    unsetenv("TZ");
  } else {
    setenv("TZ", args.at(0).c_str(), 1);
  }
  return host::LocalDayNumber(std::stoi(args.at(1))) - 19700;
}

TEST(UserFields, TheDayOfACallIsTheLocalCalendarDay) {
  constexpr int kMarch1st2024 = 19783 - 19700, kFebruary29th2024 = 19782 - 19700;
  const struct {
    const char* zone;
    const char* time;
    int day;
  } cases[] = {
      {"UTC0", "1709262000", kMarch1st2024},           // 2024-03-01 03:00 UTC
      {"-", "1709262000", kFebruary29th2024},          // 8 hours west: 19:00 the day before
      {"PST8PDT", "1709262000", kFebruary29th2024},
      {"CET-1CEST", "1709249400", kMarch1st2024},      // 2024-02-29 23:30 UTC is 00:30 in Paris
      {"UTC0", "1709249400", kFebruary29th2024},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::WaitChild(testsupport::SpawnChild("local_day_in_zone", {c.zone, c.time})), c.day)
        << c.zone << " " << c.time;
  }
}

TEST(UserFields, MonthsOfDayNumbers) {
  EXPECT_TRUE(host::SameMonth(19783, 19783 + 30));   // 1st and 31st of March 2024
  EXPECT_FALSE(host::SameMonth(19782, 19783));       // 29 February and 1 March
  EXPECT_FALSE(host::SameMonth(19417, 19783));       // March of 2023 and of 2024
  EXPECT_FALSE(host::SameMonth(0, 19783));           // a new account's day 0
}

TEST(UserFields, TheNameFormIsCasedTrimmedAndAtMost29Characters) {
  const struct {
    std::string typed, stored;
  } cases[] = {
      {"  john SMITH  ", "John smith"},
      {"", ""},
      {"   ", ""},
      {"new", "New"},
      {std::string(40, 'a'), "A" + std::string(28, 'a')},
      // A blank where the name is cut would end the stored name: it goes too.
      {"a" + std::string(27, 'b') + "  cde", "A" + std::string(27, 'b')},
      {"a" + std::string(35, ' ') + "b", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::NameForm(c.typed), c.stored) << "'" << c.typed << "'";
}

}  // namespace

// Birth dates: real dates of someone 1 to 120 years old; the age counts
// whole years up to the day before the birthday.
TEST(BirthDate, ParsedAndAged) {
  using namespace std::chrono;
  const int32_t today = static_cast<int32_t>(sys_days{year{2026} / 12 / 13}.time_since_epoch().count());
  struct Case {
    const char* text;
    int32_t parsed;
    int age;  // on 2026-12-13, when parsed
  } cases[] = {
      {"1984-07-21", 19840721, 42}, {"19841213", 19841213, 42}, {"1984-12-14", 19841214, 41},
      {"2000-02-29", 20000229, 26}, {"2001-02-29", 0, 0},        {"1984-13-01", 0, 0},
      {"84-07-21", 0, 0},           {"1984/07/21", 0, 0},         {"2026-01-01", 0, 0},
      {"1900-01-01", 0, 0},         {"", 0, 0},                   {"yesterday", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ParseBirthDate(c.text, today), c.parsed) << c.text;
    if (c.parsed != 0) {
      EXPECT_EQ(host::AgeOn(c.parsed, today), c.age) << c.text;
    }
  }
  UserRecord u{};
  host::SetBirthDate(&u, 19840721);
  EXPECT_EQ(host::BirthDate(u), 19840721);
  EXPECT_EQ(u.UserAge, 0);  // its own bytes, not the age's
}

namespace {

// The sysop's flags and the call history sit in the board's own bytes and
// leave every other field alone.
TEST(UserFields, AccountFlagsAndCallHistoryKeepToTheirBytes) {
  UserRecord u{};
  memset(&u, 0x5A, sizeof u);
  const UserRecord before = u;
  host::SetAccountFlags(&u, host::kAccountDeleted);
  EXPECT_EQ(host::AccountFlags(u), host::kAccountDeleted);
  UserRecord fresh{};
  host::NoteCallStarted(&fresh, 1000);
  host::NoteCallStarted(&fresh, 2000);
  host::AddMinutesUsed(&fresh, 7);
  host::AddMinutesUsed(&fresh, -3);  // nothing taken back
  EXPECT_EQ(host::CallCount(fresh), 2);
  EXPECT_EQ(host::LastCallTime(fresh), 2000);
  EXPECT_EQ(host::MinutesUsed(fresh), 7);
  const auto* a = reinterpret_cast<const uint8_t*>(&u);
  const auto* b = reinterpret_cast<const uint8_t*>(&before);
  for (size_t i = 0; i < sizeof u; ++i) {
    if (i != host::kAccountFlagsOffset) {
      EXPECT_EQ(a[i], b[i]) << "byte " << i;
    }
  }
  EXPECT_LT(host::kLastReadTableOffset + 8 * host::kLastReadTableEntries, host::kAccountFlagsOffset);
}

}  // namespace
