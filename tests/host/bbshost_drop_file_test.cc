// Doors the way sysops have them, end to end: the probe door prints what it
// was given (its arguments with the placeholders replaced, and its drop
// file line by line), a door that outlives the caller's time is ended, and
// who-is-on's Location follows a caller into a door and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;
using testsupport::ConfigFile;
using testsupport::ProgramRuns;
using testsupport::WaitProgramGone;

constexpr char kProbe[] = "probe_door";

// What the probe printed between its start and "probe ready": "A3" -> the
// third argument, "L10" -> line 10 of the file, "LINES" -> count and mode.
std::map<std::string, std::string> ProbeReport(Caller& c) {
  std::map<std::string, std::string> report;
  std::string text;
  if (!c.Expect("probe start\r\n") || !c.ExpectAfter("probe ready", &text)) return report;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string value = line.substr(eq + 1);
      if (!value.empty() && value.back() == '|') value.pop_back();
      report[line.substr(0, eq)] = value;
    }
    start = end + 2;
  }
  return report;
}

std::string ProbeConfig() {
  const std::string probe = PROBE_DOOR_PATH;
  return "board_name = The Probe Board\n"
         "sysop_name = Sam Sysop\n"
         "door = 1 | Probe one | " + probe + " %F %D %L %N %H %T 100%% | noinput | DOOR.SYS\n"
         "door = 2 | Probe two | " + probe + " %f %h | DOOR32.SYS | noinput\n"
         "door = 3 | Probe three | " + probe + " %F | noinput | dorinfo1.def\n"
         "door = K | Probe key | " + probe + " none key | input\n"
         "door = S | Probe stay | " + probe + " none stay | noinput\n";
}

bool MinutesLeftAreRight(const std::string& minutes) { return minutes == "60" || minutes == "59"; }

TEST(BoardDropFiles, EachDropFileTellsTheDoorTheCallerAndTheLine) {
  ConfigFile config(ProbeConfig());
  ASSERT_FALSE(config.path().empty());
  BoardProcess board({"--config", config.path()});
  ASSERT_TRUE(board.started()) << board.Output();
  const std::string dir = std::filesystem::canonical(board.data_dir()).string() + "/node1";
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Anna Maria", "password1")) << c.pending();

  c.Line("d;1");
  auto r = ProbeReport(c);
  // The placeholders: %F %D %L %N %H %T and %%.
  EXPECT_EQ(r["A1"], dir + "/DOOR.SYS");
  EXPECT_EQ(r["A2"], dir);
  EXPECT_EQ(r["A3"], "1");
  EXPECT_EQ(r["A4"], "1");
  const std::string handle = r["A5"];
  EXPECT_GT(atoi(handle.c_str()), 2) << handle;
  EXPECT_TRUE(MinutesLeftAreRight(r["A6"])) << r["A6"];
  EXPECT_EQ(r["A7"], "100%");
  EXPECT_EQ(r["LINES"], "52 CRLF MODE=600");
  const std::map<std::string, std::string> door_sys = {
      {"L1", "COM1:"}, {"L2", "38400"},      {"L4", "1"},          {"L10", "Anna maria"},
      {"L11", "Springfield"}, {"L14", ""},   {"L15", "10"},        {"L20", "NG"},
      {"L21", "0"},    {"L33", dir.substr(0, dir.size() - 6)},     {"L35", "Sam Sysop"},
      {"L36", "Anna maria"},
  };
  for (const auto& [key, value] : door_sys) EXPECT_EQ(r[key], value) << "DOOR.SYS " << key;
  EXPECT_TRUE(MinutesLeftAreRight(r["L19"])) << r["L19"];
  EXPECT_EQ(atoi(r["L18"].c_str()) / 60, atoi(r["L19"].c_str()));
  ASSERT_TRUE(c.Expect("probe end")) << c.pending();

  c.Line("d;2");
  r = ProbeReport(c);
  EXPECT_EQ(r["A1"], dir + "/DOOR32.SYS");
  EXPECT_EQ(r["LINES"], "11 CRLF MODE=600");
  const std::map<std::string, std::string> door32_sys = {
      {"L1", "2"},  {"L2", handle}, {"L3", "38400"}, {"L4", "The Probe Board"}, {"L6", "Anna maria"},
      {"L7", "Anna maria"}, {"L8", "10"}, {"L10", "0"}, {"L11", "1"},
  };
  for (const auto& [key, value] : door32_sys) EXPECT_EQ(r[key], value) << "DOOR32.SYS " << key;
  EXPECT_TRUE(MinutesLeftAreRight(r["L9"])) << r["L9"];
  ASSERT_TRUE(c.Expect("probe end")) << c.pending();

  c.Line("d;3");
  r = ProbeReport(c);
  EXPECT_EQ(r["A1"], dir + "/DORINFO1.DEF");
  EXPECT_EQ(r["LINES"], "13 CRLF MODE=600");
  const std::map<std::string, std::string> dorinfo = {
      {"L1", "The Probe Board"}, {"L2", "Sam"},   {"L3", "Sysop"},       {"L4", "COM1"},
      {"L5", "38400 BAUD,N,8,1"}, {"L7", "Anna"}, {"L8", "maria"},       {"L9", "Springfield"},
      {"L10", "0"},              {"L11", "10"},   {"L13", "-1"},
  };
  for (const auto& [key, value] : dorinfo) EXPECT_EQ(r[key], value) << "DORINFO1.DEF " << key;
  EXPECT_TRUE(MinutesLeftAreRight(r["L12"])) << r["L12"];
  ASSERT_TRUE(c.Expect("probe end")) << c.pending();
  // Only the last door's drop file is left in the line's directory.
  EXPECT_TRUE(std::filesystem::exists(dir + "/DORINFO1.DEF"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/DOOR.SYS"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/DOOR32.SYS"));
}

TEST(BoardDropFiles, ADoorThatOutlivesTheCallersTimeIsEnded) {
  // A five-minute day on a clock 30 times faster: ten seconds. The door
  // ignores SIGTERM and never ends by itself.
  ConfigFile config("day_minutes = 5\n" + ProbeConfig());
  ASSERT_FALSE(config.path().empty());
  BoardProcess board({"--config", config.path(), "--clock-scale", "30", "--lines", "1"});
  ASSERT_TRUE(board.started()) << board.Output();
  {
    Caller c(board.port());
    ASSERT_TRUE(c.SignUp("Lingerer", "password2")) << c.pending();
    c.Line("d;s;7741");
    ASSERT_TRUE(c.Expect("probe ready")) << c.pending();
    EXPECT_TRUE(ProgramRuns(kProbe, "7741"));
    EXPECT_TRUE(c.Expect("Your maximum time limit for this Day has\r\nbeen exceeded. Please call again."))
        << c.pending();
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_TRUE(WaitProgramGone(kProbe, "7741"));
  // The board's one line takes the next caller.
  EXPECT_NE(testsupport::CallerOnALine(board.port()), nullptr) << board.Output();
}

// The who list's row of a caller: the text after their name up to the line end.
std::string RowOf(Caller& viewer, const std::string& name) {
  viewer.Line("w");
  std::string list;
  if (!viewer.Expect("Users Online:") || !viewer.ExpectAfter("[G]oodbye", &list)) return "(no list)";
  const size_t at = list.find(name);
  if (at == std::string::npos) return "(not listed)";
  return list.substr(at, list.find('\n', at) - at);
}

TEST(BoardDropFiles, WhoIsOnShowsWhereTheCallerIs) {
  ConfigFile config(ProbeConfig());
  ASSERT_FALSE(config.path().empty());
  BoardProcess board({"--config", config.path()});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller viewer(board.port());
  ASSERT_TRUE(viewer.SignUp("Viewer", "password3")) << viewer.pending();
  Caller mover(board.port());
  ASSERT_TRUE(mover.SignUp("Mover", "password4")) << mover.pending();
  EXPECT_NE(RowOf(viewer, "Mover").find("Main menu"), std::string::npos) << RowOf(viewer, "Mover");
  // Into a door: the column holds 15 characters of "Door: Probe key".
  mover.Line("d;k;7742");
  ASSERT_TRUE(mover.Expect("probe ready")) << mover.pending();
  EXPECT_NE(RowOf(viewer, "Mover").find("Door: Probe key"), std::string::npos) << RowOf(viewer, "Mover");
  mover.Send("x");
  ASSERT_TRUE(mover.Expect("probe end")) << mover.pending();
  ASSERT_TRUE(mover.Expect("[G]oodbye")) << mover.pending();
  EXPECT_NE(RowOf(viewer, "Mover").find("Main menu"), std::string::npos) << RowOf(viewer, "Mover");
  // Into the message areas and out again.
  mover.Line("m");
  ASSERT_TRUE(mover.Expect("[Q]uit")) << mover.pending();
  EXPECT_NE(RowOf(viewer, "Mover").find("Message areas"), std::string::npos) << RowOf(viewer, "Mover");
  mover.Line("q");
  ASSERT_TRUE(mover.Expect("[G]oodbye")) << mover.pending();
  EXPECT_NE(RowOf(viewer, "Mover").find("Main menu"), std::string::npos) << RowOf(viewer, "Mover");
}

}  // namespace
