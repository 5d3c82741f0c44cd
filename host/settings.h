// Settings of the board that sysops change: allowances and levels for new
// users, and (in the configuration file) message areas, file areas and doors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

namespace host {

// A numbered message or file area.
struct AreaSetting {
  int number = 0;  // 1..999; also the database number
  std::string name;
};

// A door: a console program run for the caller through the door shell.
struct DoorSetting {
  char key = 0;  // menu letter
  std::string title;
  std::string program;  // path of the program
  bool forward_input = true;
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
};

}  // namespace host
