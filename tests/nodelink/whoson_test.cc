// Who is online: headers, rows, status letters, visibility and new users.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "linesvc.h"
#include "nodelink.h"
#include "nodelink_fixture.h"

namespace testsupport {
namespace {

const char kHeader[] =
    "\r\nUsers Online:\r\n"
    "\r\nLine  User           Location         Calling From            Age S  Log on"
    "\r\n----  -------------  ---------------  ----------------------  --- -  -------\r\n";
const char kNobody[] = "\r\nSorry, there are no users logged in right now\r\n";

class WhosOnTest : public NodelinkTest {
 protected:
  void SetLocation(int n, const char* text) {
    strncpy(line(n)->Location, text, sizeof line(n)->Location - 1);
  }

  // The list as line n's caller receives it.
  std::string List(int n) {
    EXPECT_EQ(GLOUSERSON(lines(), line(n)), 1);
    return Received(n);
  }

  // The row of line `listed` in a list, or "" when it is not there.
  static std::string RowOf(const std::string& list, int listed) {
    const std::string start = "\n " + std::string(listed < 10 ? " " : "") + std::to_string(listed) + "   ";
    const size_t at = list.find(start);
    if (at == std::string::npos) return "";
    const size_t end = list.find("\r\n", at + 1);
    return list.substr(at + 1, end - at - 1);
  }
};

TEST_F(WhosOnTest, RowsShowEveryColumnInItsWidth) {
  LogOn(1, Caller("John").Age(30).Sex(1));
  LogOn(3, Caller("Mary").City("Salem").State("OR").Location("Oregon Coast").Age(7).Sex(0));
  SetLocation(1, "Node 1");
  SetLocation(3, "The Back Room Terminal");  // 22 characters: 15 shown
  line(3)->LogonTime = At(9, 5);
  EXPECT_EQ(List(1), std::string(kHeader) +
                         "  1   John           Node 1           Portland, OR             30 M   2:03pm\r\n"
                         "  3   Mary           The Back Room T  Salem, Oregon Coast       7 F   9:05am\r\n");
}

TEST_F(WhosOnTest, LongFieldsAreCut) {
  // A name of 13 characters shows 12.
  LogOn(2, Caller("Christopherso").City("Rancho Cucamong").Location("California, USA, Earth").Age(255));
  line(2)->LogonTime = At(0, 15);
  EXPECT_EQ(RowOf(List(2), 2),
            "  2   Christophers                    Rancho Cucamong, Calif  255 M  12:15am");
}

TEST_F(WhosOnTest, EmptyLocationShowsCityCommaBlankState) {
  LogOn(1, Caller("John").City("Boise").State("ID").Location(""));
  const std::string row = RowOf(List(1), 1);
  EXPECT_EQ(row.substr(38, 22), "Boise, ID             ") << row;
}

// A missing part stands without a comma: no "Boise, " and no ", ID".
TEST_F(WhosOnTest, AnEmptyPartLeavesNoDanglingComma) {
  struct Case {
    const char* city;
    const char* state;
    const char* shown;
  } cases[] = {
      {"Boise", "", "Boise                 "},
      {"", "ID", "ID                    "},
      {"", "", "                      "},
  };
  for (const Case& c : cases) {
    LogOn(1, Caller("John").City(c.city).State(c.state).Location(""));
    const std::string row = RowOf(List(1), 1);
    EXPECT_EQ(row.substr(38, 22), c.shown) << row;
  }
}

TEST_F(WhosOnTest, NoListedLineGivesOnlyTheNoUsersText) {
  // The viewer's own line is hidden from the viewer; nobody else is on.
  LogOn(1, Caller("John").Security(50));
  line(1)->ListingMode = 1;
  line(2)->CallState = 1;  // still logging on
  EXPECT_EQ(List(1), kNobody);
}

TEST_F(WhosOnTest, ColoursOfHeaderRowsAndNoUsersText) {
  LogOn(1, Caller("John").Colour(1));
  std::string list = List(1);
  EXPECT_EQ(list.rfind(Colour(101) + "\r\nUsers Online:\r\n", 0), 0u) << list;
  EXPECT_NE(list.find(Colour(96) + "\r\nLine  User"), std::string::npos);
  EXPECT_NE(list.find(Colour(98) + "\r\n----  "), std::string::npos);
  EXPECT_NE(list.find("-------\r\n" + Colour(101) + "  1   John"), std::string::npos);
  // Back to the installation's default colour at the end.
  const std::string end = "2:03pm\r\n" + Colour(37);
  EXPECT_EQ(list.substr(list.size() - end.size()), end);
  EXPECT_EQ(line(1)->CurColour, 37);

  line(1)->ListingMode = 2;
  EXPECT_EQ(List(1), Colour(97) + kNobody + Colour(37));
}

TEST_F(WhosOnTest, PlainTerminalsGetNoColourCodes) {
  LogOn(1, Caller("John").Colour(2));
  const std::string list = List(1);
  EXPECT_EQ(list.find('\x1b'), std::string::npos);
  EXPECT_EQ(list.substr(0, strlen(kHeader)), kHeader);
}

struct Visibility {
  const char* what;
  uint8_t viewer_level;
  uint8_t listed_level;  // the installation's new-user level is 10
  int16_t listing_mode;
  uint16_t call_flags;
  bool forgotten;  // line 2 is in the viewer's forget set
  // The listed row from its status column on, "-Newuser-" for the short
  // row, or nullptr when line 2 is not listed.
  const char* shown;
};

TEST_F(WhosOnTest, StatusLettersAndWhoSeesWhat) {
  const Visibility cases[] = {
      {"ordinary caller", 50, 50, 0, 0, false, " "},
      {"marked by the main program", 50, 50, 0, 0x02, false, "!"},
      {"forgotten by the viewer", 50, 50, 0, 0, true, "f"},
      {"marked beats forgotten", 50, 50, 0, 0x02, true, "!"},
      {"new user seen at level 50", 50, 5, 0, 0, false, "-Newuser-"},
      {"new user seen at level 98", 98, 9, 0, 0x02, true, "-Newuser-"},
      {"new user seen above level 99", 100, 5, 0, 0, false, "-Newuser-"},
      {"new user seen at level 99", 99, 5, 0, 0, false, "n"},
      {"at the new-user level is not new", 99, 10, 0, 0, false, " "},
      {"forgotten beats new user", 99, 5, 0, 0, true, "f"},
      {"hidden line at level 98", 98, 50, 1, 0, false, nullptr},
      {"hidden line above level 99", 100, 50, 1, 0, false, nullptr},
      {"hidden line at level 99", 99, 50, 1, 0, false, "i"},
      {"hidden beats every other letter", 99, 5, 3, 0x02, true, "i"},
      {"never-listed line at level 99", 99, 50, 2, 0, false, nullptr},
      {"other call flags show nothing", 50, 50, 0, 0x0d, false, " "},
  };
  for (const Visibility& c : cases) {
    SCOPED_TRACE(c.what);
    LogOn(1, Caller("Viewer").Security(c.viewer_level));
    LogOn(2, Caller("Listed").Security(c.listed_level));
    line(2)->ListingMode = c.listing_mode;
    line(2)->CallFlags = c.call_flags;
    memset(line(1)->ForgetSet, 0, sizeof line(1)->ForgetSet);
    if (c.forgotten) UU1BIT(2, line(1)->ForgetSet);
    const std::string row = RowOf(List(1), 2);
    if (c.shown == nullptr) {
      EXPECT_EQ(row, "");
    } else if (strcmp(c.shown, "-Newuser-") == 0) {
      EXPECT_EQ(row, "  2   -Newuser-");
    } else {
      ASSERT_GT(row.size(), 20u) << row;
      EXPECT_EQ(row.substr(6, 14), "Listed       " + std::string(c.shown)) << row;
    }
  }
}

TEST_F(WhosOnTest, EveryLoggedOnLineIsListedInOrderIncludingTheViewers) {
  for (int n = 0; n < kLines; ++n) LogOn(n, Caller("Caller" + std::to_string(n)));
  line(3)->CallState = 0;
  const std::string list = List(4);
  size_t last = 0;
  for (int n : {0, 1, 2, 4}) {
    const size_t at = list.find("Caller" + std::to_string(n));
    ASSERT_NE(at, std::string::npos) << n;
    EXPECT_GT(at, last);
    last = at;
  }
  EXPECT_EQ(list.find("Caller3"), std::string::npos);
}

// A "no" at the More prompt does not stop the list: every row is written.
TEST_F(WhosOnTest, TheListRunsToItsEndAfterANoAtTheMorePrompt) {
  for (int n = 0; n < kLines; ++n) LogOn(n, Caller("Caller" + std::to_string(n)));
  user(1)->UserPageLength = 4;
  line(1)->MoreEnabled = 1;
  Type(1, "nnnnnnnnnn");  // one answer per prompt, more than enough
  const std::string list = List(1);
  EXPECT_NE(list.find("..More [Y,n].."), std::string::npos);
  EXPECT_NE(list.find("Caller4"), std::string::npos);
}

}  // namespace
}  // namespace testsupport
