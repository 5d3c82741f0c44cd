// A door's command line from bbs.conf: placeholders checked and replaced,
// the drop file named, the command carried to door_exec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config.h"
#include "host/door_command.h"

namespace host {
namespace {

// %F and %f both give the drop file, %N and %L both give the line, %D the drop directory, %H the
// handle and %T the minutes left; %% is one percent sign. Text around a placeholder is kept, and
// every placeholder in one argument is replaced.
TEST(DoorCommand, PlaceholdersAreReplaced) {
  DoorPlaceholders v;
  v.drop_file = "/bbs/data/node3/DOOR.SYS";
  v.drop_dir = "/bbs/data/node3";
  v.line = 3;
  v.handle = 17;
  v.minutes_left = 42;
  const struct {
    const char* argument;
    const char* expanded;
  } cases[] = {
      {"%F", "/bbs/data/node3/DOOR.SYS"}, {"%f", "/bbs/data/node3/DOOR.SYS"},
      {"-d%D", "-d/bbs/data/node3"},      {"node%N", "node3"},
      {"%L", "3"},                        {"-h%H", "-h17"},
      {"%T", "42"},                       {"100%%", "100%"},
      {"plain", "plain"},                 {"%N-%L-%H", "3-3-17"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPlaceholders(c.argument, v), c.expanded) << c.argument;
}

// Placeholders are checked when the configuration is parsed, not when the door runs. A % at the
// end of an argument is refused, %F is refused when the door names no drop file, and an option
// that is neither input, noinput nor a known drop file is named in the error.
TEST(DoorCommand, BadPlaceholdersAreFoundInTheConfiguration) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"door = P | Probe | /bin/door %X", "c:1: door: unknown placeholder %X (%F %D %L %N %H %T %%)"},
      {"door = P | Probe | /bin/door 50%", "c:1: door: a % ends the argument 50% (%% is a percent sign)"},
      {"door = P | Probe | /bin/door %F", "c:1: door: %F needs a drop file (DOOR.SYS, DOOR32.SYS or DORINFO1.DEF)"},
      {"door = P | Probe | /bin/door | input | CHAIN.TXT",
       "c:1: door: a door's options are input or noinput and a drop file (DOOR.SYS, DOOR32.SYS or DORINFO1.DEF), "
       "not CHAIN.TXT"},
  };
  for (const auto& c : cases) {
    Settings s;
    std::string error;
    EXPECT_FALSE(ParseConfig(c.line, "c", "", &s, &error)) << c.line;
    EXPECT_EQ(error, c.error);
  }
}

TEST(DoorCommand, ADoorNamesItsDropFileAndArguments) {
  Settings s;
  std::string error;
  // Door 1 writes its drop file name in lower case and still gets kDoor32Sys, so the name is
  // matched without regard to case. Its words after the program are kept as arguments with their
  // placeholders unexpanded. Door 2, with only a drop file, still forwards input.
  ASSERT_TRUE(ParseConfig("door = 1 | One | doors/one -n%N %F | door32.sys | noinput\n"
                          "door = 2 | Two | /opt/two | DORINFO1.DEF\n"
                          "door = 3 | Three | /opt/three | input\n"
                          "board_name = The Probe Board\nsysop_name = Sam Sysop\n",
                          "c", "/etc/bbs", &s, &error))
      << error;
  ASSERT_EQ(s.doors.size(), 3u);
  EXPECT_EQ(s.doors[0].program, "/etc/bbs/doors/one");
  EXPECT_EQ(s.doors[0].arguments, (std::vector<std::string>{"-n%N", "%F"}));
  EXPECT_EQ(s.doors[0].drop_file, DropFile::kDoor32Sys);
  EXPECT_FALSE(s.doors[0].forward_input);
  EXPECT_EQ(s.doors[1].drop_file, DropFile::kDorinfo1Def);
  EXPECT_TRUE(s.doors[1].forward_input);
  EXPECT_TRUE(s.doors[1].arguments.empty());
  EXPECT_EQ(s.doors[2].drop_file, DropFile::kNone);
  EXPECT_EQ(s.board_name, "The Probe Board");
  EXPECT_EQ(s.sysop_name, "Sam Sysop");
}

// Joining and splitting give back the same words, including an empty argument and one with a space
// in it: the program plus four arguments make five words.
TEST(DoorCommand, TheJoinedCommandSplitsBackIntoItsWords) {
  const std::vector<std::string> args = {"-d", "/data/node1/DOOR.SYS", "", "x y"};
  const std::vector<std::string> words = SplitDoorCommand(JoinDoorCommand("/opt/door", args));
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0], "/opt/door");
  EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()), args);
}

}  // namespace
}  // namespace host
