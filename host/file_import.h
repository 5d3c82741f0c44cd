// The sysop's import of a directory of existing files into a file area
// (bbshost --import AREA DIR): each plain file (no folder, no link) with a
// safe name that is not yet listed is copied into the area's directory
// (unless it is that directory) and listed, with its description from
// FILES.BBS or DESCRIPT.ION when the directory has one; whatever is skipped
// is reported with the reason.
#pragma once

#include <map>
#include <string>

#include "host/settings.h"

namespace host {

// Descriptions by upper-case file name. FILES.BBS: "NAME description",
// further lines of a description start with blanks (or "|"); DESCRIPT.ION:
// "NAME description" or "\"NAME\" description".
std::map<std::string, std::string> ReadFilesBbs(const std::string& text);
std::map<std::string, std::string> ReadDescriptIon(const std::string& text);

// Runs the import from the data directory; prints what it did and returns
// the exit status (0 done, 1 something could not be listed, 2 cannot run).
int ImportFiles(const Settings& settings, const std::string& data_dir, int area, const std::string& dir);

}  // namespace host
