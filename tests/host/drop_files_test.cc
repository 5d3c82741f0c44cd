// Drop file texts: the line count of each layout, CR LF line ends, and what
// a caller typed never breaks the layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/door_command.h"
#include "host/drop_files.h"

namespace host {
namespace {

// Splits only at CR LF, so a bare CR or LF stays inside a line, where the checks below catch it.
// Text after the last CR LF is kept with an "UNTERMINATED:" prefix. For example, "a\r\nb" gives
// {"a", "UNTERMINATED:b"}, and empty text gives no lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("UNTERMINATED:" + text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Puts line ends into each field a caller or sysop could type: CR LF in the board name, LF and CR
// in the user name, and an LF after a 100-character city. 125 seconds left is 2 whole minutes.
DropInfo Hostile() {
  DropInfo i;
  i.board_name = "Board\r\nName";
  i.sysop_name = "Sam Sysop";
  i.data_dir = "/data";
  i.node = 2;
  i.handle = 9;
  i.user_name = "Eve\nInjected\r7";
  i.city = std::string(100, 'c') + "\n";
  i.security = 10;
  i.seconds_left = 125;
  return i;
}

// Each row gives a layout's line count and the 1-based lines that must hold the cleaned name and
// city. The expected texts show each CR or LF turned into one blank ("Eve\nInjected\r7" becomes
// "Eve Injected 7"), and the city cut to 40 characters, which drops its LF.
TEST(DropFiles, CallersTextNeverBreaksTheLayout) {
  const struct {
    DropFile kind;
    size_t lines;
    size_t name_line;  // 1-based
    size_t city_line;  // 0: none
  } cases[] = {
      {DropFile::kDoorSys, 52, 10, 11},
      {DropFile::kDoor32Sys, 11, 6, 0},
      {DropFile::kDorinfo1Def, 13, 7, 9},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = LinesOf(DropFileText(c.kind, Hostile()));
    // ASSERT rather than EXPECT, so the indexing of lines below never runs past the end.
    ASSERT_EQ(lines.size(), c.lines) << DropFileName(c.kind);
    for (const std::string& l : lines) {
      // An unterminated last line would be caught here too, since LinesOf marks it.
      EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << DropFileName(c.kind);
      EXPECT_EQ(l.find("UNTERMINATED"), std::string::npos) << DropFileName(c.kind);
    }
    // DORINFO1.DEF splits the name at its first blank.
    EXPECT_EQ(lines[c.name_line - 1], c.kind == DropFile::kDorinfo1Def ? "Eve" : "Eve Injected 7");
    if (c.city_line != 0) {
      EXPECT_EQ(lines[c.city_line - 1], std::string(40, 'c')) << DropFileName(c.kind);
    }
  }
  // The minutes left are whole minutes of the real time left.
  EXPECT_EQ(LinesOf(DropFileText(DropFile::kDoorSys, Hostile()))[17], "125");
  // Index 17 holds the raw 125 seconds and index 18 the 2 whole minutes they make.
  EXPECT_EQ(LinesOf(DropFileText(DropFile::kDoorSys, Hostile()))[18], "2");
  // The board name's CR and LF each become a blank, hence two blanks between the words.
  EXPECT_EQ(LinesOf(DropFileText(DropFile::kDoor32Sys, Hostile()))[3], "Board  Name");
}

// Writes DOOR.SYS, then DORINFO1.DEF, into a node directory that does not exist yet. Afterwards
// only the second file may remain. It must be readable by its owner only, the directory must grant
// nothing to group or others, and the bytes on disk must equal DropFileText.
TEST(DropFiles, AreWrittenPrivatelyAndReplaceTheOtherKinds) {
  char dir_template[] = "/tmp/dropfiles-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = std::string(dir_template) + "/node2";
  std::string path, error;
  ASSERT_TRUE(WriteDropFile(dir, DropFile::kDoorSys, Hostile(), &path, &error)) << error;
  EXPECT_EQ(path, dir + "/DOOR.SYS");
  ASSERT_TRUE(WriteDropFile(dir, DropFile::kDorinfo1Def, Hostile(), &path, &error)) << error;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"DORINFO1.DEF"});
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared; 0600 means owner read and write and nothing else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), DropFileText(DropFile::kDorinfo1Def, Hostile()));
  // Removing the mkdtemp directory also removes node2 and the file inside it.
  std::filesystem::remove_all(dir_template);
}

}  // namespace
}  // namespace host
