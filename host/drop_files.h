// Drop files: the caller and the line written for a door program before it
// starts, in the layouts door programs read (DOOR.SYS with its 52 lines,
// DOOR32.SYS, DORINFO1.DEF), each line ended by CR LF. They are written into
// the line's own directory under the data directory (DATA/node<N>), by
// writing a new file and renaming it over the old one, readable by the
// board's user only.
#pragma once

#include <cstdint>
#include <string>

#include "host/settings.h"
#include "records.h"

namespace host {

// What the drop files tell a door. The texts come from the caller's record
// and the line; anything a caller typed has its control characters made
// blanks and is cut to the field's length when it is written.
struct DropInfo {
  std::string board_name;
  std::string sysop_name;
  std::string data_dir;      // absolute
  int node = 0;              // the line number
  int handle = 0;            // the line's descriptor
  enum class Link { kLocal, kModem, kTelnet } link = Link::kTelnet;
  uint32_t speed = 38400;
  std::string user_name;
  std::string city;          // city, state as who-is-on shows them
  int security = 0;
  int32_t seconds_left = 0;  // the caller's real time left on this call
  int32_t time_credit_minutes = 0;
  bool ansi = false;
  int page_length = 24;
  int32_t last_call_day = 0;  // days since 1970; 0: unknown
  int32_t logon_time = 0;     // the board's clock
};

// The drop file's whole text.
std::string DropFileText(DropFile kind, const DropInfo& info);

// The line's drop file directory: DATA/node<N>, absolute.
std::string DropDirectory(const std::string& data_dir, int line);

// Writes the drop file into `dir` (made when missing; mode 0700), removing
// the other kinds left there by an earlier door so that a door never reads a
// previous caller's. The file's path in *path; false with *error set.
bool WriteDropFile(const std::string& dir, DropFile kind, const DropInfo& info, std::string* path,
                   std::string* error);

}  // namespace host
