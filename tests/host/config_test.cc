/*
 * Tests how configuration text is turned into host::Settings. ParseConfig takes the text, a file
 * name that prefixes every error as "name:line:", and a base directory that relative door programs
 * are joined to. It returns false at a bad line and writes the error. LoadConfig reads a file from
 * disk first, and SettingNames is checked against the example file shipped with the board. Each
 * check uses a fresh Settings, because a failed parse can leave values behind.
 */
#include "host/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// With no text, store_durability is 1 (normal), and a refused value such as "always" also leaves
// it at 1, so the field changes only when its line is accepted.
TEST(Config, StoreDurabilityIsOffNormalOrFull) {
  struct Case {
    const char* text;
    bool parses;
    int16_t mode;
  };
  const Case cases[] = {
      {"", true, 1},
      {"store_durability = off\n", true, 0},
      {"store_durability = normal\n", true, 1},
      {"store_durability = full\n", true, 2},
      {"store_durability = always\n", false, 1},
  };
  for (const Case& c : cases) {
    host::Settings s;
    std::string error;
    EXPECT_EQ(host::ParseConfig(c.text, "bbs.conf", "", &s, &error), c.parses) << c.text;
    EXPECT_EQ(s.store_durability, c.mode) << c.text;
  }
}

TEST(Config, ReadsSettingsAreasAndDoors) {
  host::Settings s;
  std::string error;
  ASSERT_TRUE(host::ParseConfig(R"(# a comment
day_minutes = 90
monthly_time = yes       # per month
message_area = 1 | General
message_area = 7 | Programming | extra is not allowed here
)", "bbs.conf", "/etc/bbs", &s, &error) == false);
  EXPECT_EQ(error, "bbs.conf:5: message_area: an area is NUMBER | NAME, the number 1 to 999");

  // Reset so that nothing the failed parse read can make the following checks pass.
  s = host::Settings{};
  // The base directory /etc/bbs is put before the relative doors/guess but not before the absolute
  // /opt/bulletin. The key 'g' is kept as 'G', and a door without a fourth field forwards input.
  ASSERT_TRUE(host::ParseConfig(R"(
day_minutes = 90
monthly_time = yes
message_area = 1 | General
file_area = 3 | Utilities
door = g | Guess the number | doors/guess
door = B | Bulletin | /opt/bulletin | noinput
)", "bbs.conf", "/etc/bbs", &s, &error)) << error;
  EXPECT_EQ(s.day_minutes, 90);
  EXPECT_EQ(s.monthly_time, 1);
  ASSERT_EQ(s.message_areas.size(), 1u);
  EXPECT_EQ(s.message_areas[0].name, "General");
  EXPECT_EQ(s.file_areas[0].number, 3);
  ASSERT_EQ(s.doors.size(), 2u);
  EXPECT_EQ(s.doors[0].key, 'G');
  EXPECT_EQ(s.doors[0].program, "/etc/bbs/doors/guess");
  EXPECT_TRUE(s.doors[0].forward_input);
  EXPECT_EQ(s.doors[1].program, "/opt/bulletin");
  EXPECT_FALSE(s.doors[1].forward_input);
}

TEST(Config, BadLinesAreNamedWithTheirProblem) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"colour", "c:1: a setting is NAME = VALUE"},
      {"\n\nbogus = 1", "c:3: unknown setting 'bogus'"},
      {"day_minutes = lots", "c:1: day_minutes: a number from 1 to 1440 is wanted"},
      {"monthly_time = maybe", "c:1: monthly_time: yes or no is wanted"},
      {"file_area = 1 | A\nfile_area = 1 | B", "c:2: file_area: area 1 is given twice"},
      {"file_area = ", "c:1: file_area: an area is NUMBER | NAME, the number 1 to 999"},
      {"file_area = 4", "c:1: file_area: an area is NUMBER | NAME, the number 1 to 999"},
      {"file_area = 4 | A | d | e | hold", "c:1: file_area: a file area is NUMBER | NAME [| DIRECTORY] [| hold]"},
      {"door = GG | x | y", "c:1: door: a door is KEY | TITLE | PROGRAM [| input or noinput], KEY one letter or digit"},
      {"door = g | x | y\ndoor = G | z | w", "c:2: door: door key G is given twice"},
  };
  for (const auto& c : cases) {
    host::Settings s;
    std::string error;
    EXPECT_FALSE(host::ParseConfig(c.text, "c", "", &s, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  host::Settings s;
  std::string error;
  // A number is the whole value: a NUL byte does not end it early.
  const std::string with_nul("day_minutes = 5\0junk", 20);
  EXPECT_FALSE(host::ParseConfig(with_nul, "c", "", &s, &error));
  EXPECT_EQ(error, "c:1: day_minutes: a number from 1 to 1440 is wanted");
  // An unreadable file is reported without a line number.
  EXPECT_FALSE(host::LoadConfig("/nonexistent/bbs.conf", &s, &error));
  EXPECT_EQ(error, "cannot read the configuration file /nonexistent/bbs.conf");
}

// Areas 1-32 and up to 71 areas numbered higher keep their callers' last-read
// pointers; one more high area is refused, file areas have no such limit.
TEST(Config, MessageAreasAreLimitedToThoseWithALastReadPointer) {
  std::string text = "message_area = 1 | One\nfile_area = 999 | Files\n";
  for (int area = 33; area < 33 + 71; ++area) text += "message_area = " + std::to_string(area) + " | Area\n";
  host::Settings s;
  std::string error;
  ASSERT_TRUE(host::ParseConfig(text, "c", "", &s, &error)) << error;
  EXPECT_EQ(s.message_areas.size(), 72u);
  text += "message_area = 999 | Too many\n";
  s = host::Settings{};
  EXPECT_FALSE(host::ParseConfig(text, "c", "", &s, &error));
  EXPECT_EQ(error, "c:74: message_area: at most 71 message areas can be numbered above 32");
}

// The example file shows every setting (some commented out) and is itself a
// valid configuration, with its commented settings too.
TEST(Config, TheExampleFileDocumentsEverySetting) {
  std::ifstream file(CONFIG_EXAMPLE);
  ASSERT_TRUE(file) << CONFIG_EXAMPLE;
  std::stringstream text;
  text << file.rdbuf();
  // A "\n" is put in front so a setting on the file's first line also matches "\n" + name.
  const std::string example = "\n" + text.str();
  for (const std::string& name : host::SettingNames()) {
    EXPECT_TRUE(example.find("\n" + name + " = ") != std::string::npos ||
                example.find("\n# " + name + " = ") != std::string::npos)
        << name;
  }
  host::Settings s;
  std::string error;
  ASSERT_TRUE(host::ParseConfig(example, "example", "/etc/bbs", &s, &error)) << error;
  std::string uncommented = example;
  for (const std::string& name : host::SettingNames()) {
    // erase(at + 1, 2) drops "# " and keeps the newline. The search goes on from the same place,
    // so settings that are commented out one after another are all found.
    for (size_t at = 0; (at = uncommented.find("\n# " + name + " = ", at)) != std::string::npos;) {
      uncommented.erase(at + 1, 2);
    }
  }
  s = host::Settings{};
  EXPECT_TRUE(host::ParseConfig(uncommented, "example", "/etc/bbs", &s, &error)) << error;
  EXPECT_EQ(s.doors.size(), 2u);
  EXPECT_EQ(s.default_colour, kColourBrightGreen);
}

}  // namespace
