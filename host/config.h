// The board's configuration file: one setting per line, "name = value";
// "#" starts a comment. Lists (areas, doors) repeat their setting, one entry
// per line, with fields separated by "|".
#pragma once

#include <string>
#include <vector>

#include "host/settings.h"

namespace host {

// Reads `path` into *settings (starting from what it holds). False with
// *error = "FILE:LINE: what is wrong" for the first bad line, or when the
// file cannot be read.
bool LoadConfig(const std::string& path, Settings* settings, std::string* error);

// The names of every setting the file may hold.
std::vector<std::string> SettingNames();

// Reads configuration text; `name` is used in messages.
bool ParseConfig(const std::string& text, const std::string& name, const std::string& base_dir,
                 Settings* settings, std::string* error);

}  // namespace host
