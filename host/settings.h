// Settings of the board that sysops change: allowances and levels for new
// users, and (in the configuration file) message areas, file areas and doors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records.h"

namespace host {

// A numbered message or file area.
struct AreaSetting {
  AreaSetting() = default;
  AreaSetting(int number_in, std::string name_in) : number(number_in), name(std::move(name_in)) {}

  int number = 0;  // 1..999; also the database number
  std::string name;
  // File areas: where the area's files lie (relative paths from the data
  // directory; empty: files/NNN there), and whether callers' uploads wait
  // for the sysop's review before others see them.
  std::string directory;
  bool hold_uploads = false;
};

// The drop file a door reads: the caller and the line in one of the layouts
// door programs know, written before the door starts.
enum class DropFile { kNone, kDoorSys, kDoor32Sys, kDorinfo1Def };

// A door: a console program run for the caller through the door shell.
struct DoorSetting {
  char key = 0;  // menu letter
  std::string title;
  std::string program;  // path of the program
  bool forward_input = true;
  // Words put before the caller's own, with % placeholders (host/door_command.h).
  std::vector<std::string> arguments;
  DropFile drop_file = DropFile::kNone;
};

// Failed log-ons: a growing delay, and locks on the account or the address.
struct LogOnPolicy {
  int delay_seconds = 2;       // after the first failure; doubles with each further one
  int max_delay_seconds = 30;  // the delay grows no further
  int per_account = 5;         // failures within the window that lock the account
  int per_address = 10;        // failures within the window that lock the address
  int window_seconds = 15 * 60;
  int lockout_seconds = 15 * 60;
};

// Telnet connections from one address.
struct ConnectionPolicy {
  int at_once = 4;      // simultaneous connections
  int per_minute = 20;  // new connections within 60 s
};

struct Settings {
  uint16_t day_minutes = 60;     // allowance per day of a new user
  uint16_t month_minutes = 600;  // allowance per month of a new user
  uint8_t new_user_security = 10;
  int16_t new_user_level = 10;   // callers below it are listed as new users
  uint8_t monthly_time = 0;      // count allowances per month instead of per day
  uint16_t default_colour = kColourBrightGreen;  // colour restored after listings
  int login_seconds = 600;       // time to log on before the call is ended
  uint8_t sysop_security = 99;   // callers at or above it may add file entries
  std::vector<AreaSetting> message_areas;  // empty: one area, 1 "General"
  std::vector<AreaSetting> file_areas;     // empty: one area, 1 "Files"
  std::vector<DoorSetting> doors;
  std::string pipedoor;  // the door shell; empty: beside bbshost
  // Starts a door with its configured arguments inside the door shell;
  // beside bbshost.
  std::string door_exec;
  // The protocol programs of file transfers (lrzsz).
  std::string sz_program = "/usr/bin/sz";
  std::string rz_program = "/usr/bin/rz";
  // Reads FILE_ID.DIZ out of an uploaded zip archive.
  std::string unzip_program = "/usr/bin/unzip";
  std::string board_name = "Vantrel/2 Bulletin Board System";  // in drop files
  std::string sysop_name = "Sysop";                            // in drop files
  LogOnPolicy logon;
  ConnectionPolicy connections;
  bool same_account_twice = false;  // one account logged on on two lines at once
  int16_t store_durability = 1;     // RSSYNCMODE's mode: 0 off, 1 normal, 2 full
  uint16_t ssh_port = 0;            // callers by SSH on this port; 0: no SSH
  std::string signup_name = "new";  // the SSH log-on name (any password) that signs up
  uint16_t http_port = 0;           // the web page and its terminal on this port; 0: no web
  // The Origin a browser's WebSocket upgrade must carry, such as
  // https://bbs.example.org; empty: the page's own host (the Host header).
  std::string web_origin;
  // The web page's files (index.html, board.js, xterm.js, xterm.css); empty:
  // the folder web beside bbshost.
  std::string web_files;
};

}  // namespace host
