// A door's command line as bbs.conf gives it: the program, its arguments
// with % placeholders, and the name of the drop file it reads.
//
//   %F  the drop file's full path      %D  the line's drop file directory
//   %L  the line number                %N  the node number (the line number)
//   %H  the line's descriptor number   %T  the caller's minutes left
//   %%  a percent sign
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/settings.h"

namespace host {

// What the placeholders stand for on one call.
struct DoorPlaceholders {
  std::string drop_file;  // empty when the door reads none
  std::string drop_dir;
  int line = 0;
  int handle = 0;
  int minutes_left = 0;
};

// The drop file named (case does not matter: DOOR.SYS, door32.sys,
// DORINFO1.DEF); kNone for any other word.
DropFile DropFileNamed(std::string_view name);
// The file's name in the line's directory; empty for kNone.
const char* DropFileName(DropFile kind);

// Words separated by blanks.
std::vector<std::string> SplitWords(std::string_view text);

// What is wrong with an argument's placeholders: an unknown letter, a
// lone % at the end, %F without a drop file; "" when nothing is.
std::string PlaceholderProblem(std::string_view argument, DropFile drop_file);

// The argument with its placeholders replaced. An argument checked by
// PlaceholderProblem has no others; any left are kept as they are.
std::string ExpandPlaceholders(std::string_view argument, const DoorPlaceholders& values);

// The door's program and its expanded arguments, joined with the separator
// the door starter splits on (the words never hold it: control characters
// are not taken from bbs.conf).
constexpr char kDoorWordSeparator = '\x1f';
std::string JoinDoorCommand(const std::string& program, const std::vector<std::string>& arguments);
std::vector<std::string> SplitDoorCommand(std::string_view joined);

// The environment variable that carries the joined command to the starter.
constexpr char kDoorCommandVariable[] = "BBS_DOOR_COMMAND";

}  // namespace host
