/*
 * Reads the board's configuration text, one NAME = VALUE per line, where # starts a comment and
 * blank lines are skipped. A table maps each name to a setter that checks its value and stores it
 * into Settings, and returns a problem text, or an empty one on success. The first problem stops
 * parsing and is reported as file:line: name: problem. Settings that are not named keep the values
 * they had. A repeated plain setting takes its last value, while areas and doors add up and refuse
 * duplicate numbers or keys. Relative program paths are resolved against the configuration file's
 * directory, which LoadConfig works out and passes through ParseConfig into the table.
 */
#include "host/config.h"

#include "host/door_command.h"
#include "host/numbers.h"
#include "host/user_fields.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace host {
namespace {

// Strips blanks, tabs and carriage returns at both ends, so files with CRLF line ends read the
// same; an all-blank text gives "".
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Splits on | and trims each piece, so "12 | Local" gives {"12", "Local"}. Because of how getline
// works, a trailing | adds no empty last field and an empty value gives no fields at all.
std::vector<std::string> Fields(const std::string& value) {
  std::vector<std::string> out;
  std::stringstream in(value);
  std::string f;
  while (std::getline(in, f, '|')) out.push_back(Trim(f));
  return out;
}


// Only these exact lower-case words are accepted, so "Yes" is refused; on refusal *out is left
// untouched.
bool YesNo(const std::string& text, bool* out) {
  if (text == "yes" || text == "on" || text == "1") return *out = true, true;
  if (text == "no" || text == "off" || text == "0") return *out = false, true;
  return false;
}

// A setting: what it accepts, and where it stores it; returns the problem, or "".
using Setter = std::function<std::string(const std::string& value, Settings* s)>;

// The store runs only when the number is accepted, so a refused value leaves Settings as it was.
Setter Integer(long min, long max, std::function<void(Settings*, long)> store) {
  return [=](const std::string& v, Settings* s) -> std::string {
    long n;
    if (!ParseNumber(v, min, max, &n))
      return "a number from " + std::to_string(min) + " to " + std::to_string(max) + " is wanted";
    store(s, n);
    return "";
  };
}

Setter Flag(std::function<void(Settings*, bool)> store) {
  return [=](const std::string& v, Settings* s) -> std::string {
    bool on;
    if (!YesNo(v, &on)) return "yes or no is wanted";
    store(s, on);
    return "";
  };
}

// Exactly two fields, with a non-empty name. Duplicates are checked only within the one vector
// passed in, so message and file areas may share numbers.
std::string AddArea(const std::string& value, std::vector<AreaSetting>* areas) {
  const auto f = Fields(value);
  long number;
  if (f.size() != 2 || !ParseNumber(f[0], 1, 999, &number) || f[1].empty())
    return "an area is NUMBER | NAME, the number 1 to 999";
  for (const auto& a : *areas) {
    if (a.number == number) return "area " + f[0] + " is given twice";
  }
  areas->push_back({static_cast<int>(number), f[1]});
  return "";
}

// A file area: NUMBER | NAME [| DIRECTORY] [| hold]. The directory is
// taken as written (relative ones from the data directory).
std::string AddFileArea(const std::string& value, std::vector<AreaSetting>* areas) {
  auto f = Fields(value);
  bool hold = false;
  // hold counts only as the last of three or more fields, so in "1 | hold" the word is the area's
  // name. For example, "3 | Uploads | incoming | hold" gives the directory "incoming" with hold
  // set.
  if (f.size() >= 3 && f.back() == "hold") {
    hold = true;
    f.pop_back();
  }
  if (f.size() > 3) return "a file area is NUMBER | NAME [| DIRECTORY] [| hold]";
  // A single field is handed to AddArea unchanged so the complaint matches the plain area form.
  if (f.size() < 2) return AddArea(value, areas);  // the area form's own complaint
  const std::string directory = f.size() == 3 ? f[2] : "";
  f.resize(std::min<size_t>(f.size(), 2));
  // Rebuilds "NUMBER|NAME" without the directory so AddArea parses exactly two fields.
  std::string joined = f[0] + (f.size() > 1 ? "|" + f[1] : "");
  if (std::string problem = AddArea(joined, areas); !problem.empty()) return problem;
  for (unsigned char c : directory) {
    if (c < 32 || c == 127) {
      // Removes the area AddArea just added, so a refused line leaves the list as it was.
      areas->pop_back();
      return "a file area's directory is plain text";
    }
  }
  areas->back().directory = directory;
  areas->back().hold_uploads = hold;
  return "";
}

// Every message area needs a place for its callers' last-read pointers.
std::string AddMessageArea(const std::string& value, std::vector<AreaSetting>* areas) {
  if (std::string problem = AddArea(value, areas); !problem.empty()) return problem;
  // The count includes the area just added; areas numbered up to kLastReadAreas never count
  // against the limit.
  const auto high = std::count_if(areas->begin(), areas->end(),
                                  [](const AreaSetting& a) { return a.number > kLastReadAreas; });
  if (high <= kLastReadTableEntries) return "";
  areas->pop_back();
  return "at most " + std::to_string(kLastReadTableEntries) + " message areas can be numbered above " +
         std::to_string(kLastReadAreas);
}

bool HasControlCharacters(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32 || c == 127) return true;
  }
  return false;
}

// A door's fourth and fifth fields: input or noinput, and the drop file.
std::string DoorOption(const std::string& option, DoorSetting* d) {
  // When options repeat, the later one wins, so "input | noinput" ends as noinput, and of two drop
  // files the last is kept.
  if (option == "input" || option == "noinput") {
    d->forward_input = option == "input";
  } else if (DropFileNamed(option) != DropFile::kNone) {
    d->drop_file = DropFileNamed(option);
  } else {
    return "a door's options are input or noinput and a drop file (DOOR.SYS, DOOR32.SYS or DORINFO1.DEF), not " +
           option;
  }
  return "";
}

std::string AddDoor(const std::string& value, const std::string& base_dir, Settings* s) {
  const auto f = Fields(value);
  // Keys are upper-cased below, so "a" and "A" count as the same key in the duplicate check.
  if (f.size() < 3 || f.size() > 5 || f[0].size() != 1 || !isalnum(static_cast<unsigned char>(f[0][0])) ||
      f[1].empty() || f[2].empty())
    return "a door is KEY | TITLE | PROGRAM [| input or noinput], KEY one letter or digit";
  DoorSetting d;
  d.key = static_cast<char>(toupper(static_cast<unsigned char>(f[0][0])));
  d.title = f[1];
  if (HasControlCharacters(f[1]) || HasControlCharacters(f[2])) return "a door's title and command are plain text";
  // The command: the program, then its arguments.
  std::vector<std::string> words = SplitWords(f[2]);
  // An absolute program is kept as written; a relative one is joined to the configuration file's
  // directory.
  d.program = (words[0][0] == '/' || base_dir.empty()) ? words[0] : base_dir + "/" + words[0];
  d.arguments.assign(words.begin() + 1, words.end());
  for (size_t i = 3; i < f.size(); ++i) {
    if (std::string problem = DoorOption(f[i], &d); !problem.empty()) return problem;
  }
  for (const std::string& a : d.arguments) {
    // Arguments are checked only after every option has been read, so their placeholders are
    // judged against the final drop file.
    if (std::string problem = PlaceholderProblem(a, d.drop_file); !problem.empty()) return problem;
  }
  // Nothing has been stored before this point, so a refused door leaves the door list unchanged.
  for (const auto& other : s->doors) {
    if (other.key == d.key) return std::string("door key ") + d.key + " is given twice";
  }
  s->doors.push_back(d);
  return "";
}

Setter Text(std::function<void(Settings*, const std::string&)> store) {
  return [=](const std::string& v, Settings* s) -> std::string {
    if (v.empty() || HasControlCharacters(v)) return "a line of plain text is wanted";
    store(s, v);
    return "";
  };
}

// A program's path (a relative one from the configuration file's directory).
Setter Program(const std::string& base_dir, std::function<void(Settings*, const std::string&)> store) {
  return [=](const std::string& v, Settings* s) -> std::string {
    if (v.empty() || HasControlCharacters(v)) return "a program path is wanted";
    // With base_dir "/etc/bbs", "bin/sz" becomes "/etc/bbs/bin/sz", while "/usr/bin/sz" is kept as
    // written.
    store(s, (v[0] == '/' || base_dir.empty()) ? v : base_dir + "/" + v);
    return "";
  };
}

// Rebuilt on every call so the path setters capture this base_dir; the returned reference stays
// valid until the next call rebuilds the table.
const std::map<std::string, Setter>& Table(const std::string& base_dir) {
  static std::map<std::string, Setter> table;
  table = {
      {"day_minutes", Integer(1, 1440, [](Settings* s, long v) { s->day_minutes = static_cast<uint16_t>(v); })},
      {"month_minutes", Integer(1, 44640, [](Settings* s, long v) { s->month_minutes = static_cast<uint16_t>(v); })},
      {"new_user_security", Integer(0, 255, [](Settings* s, long v) { s->new_user_security = static_cast<uint8_t>(v); })},
      {"new_user_level", Integer(0, 255, [](Settings* s, long v) { s->new_user_level = static_cast<int16_t>(v); })},
      {"sysop_security", Integer(1, 255, [](Settings* s, long v) { s->sysop_security = static_cast<uint8_t>(v); })},
      {"login_seconds", Integer(30, 3600, [](Settings* s, long v) { s->login_seconds = static_cast<int>(v); })},
      {"default_colour", Integer(0, 32767, [](Settings* s, long v) { s->default_colour = static_cast<uint16_t>(v); })},
      {"monthly_time", Flag([](Settings* s, bool on) { s->monthly_time = on ? 1 : 0; })},
      {"logon_failure_delay_seconds", Integer(0, 60, [](Settings* s, long v) { s->logon.delay_seconds = static_cast<int>(v); })},
      {"logon_failures_per_account", Integer(1, 100, [](Settings* s, long v) { s->logon.per_account = static_cast<int>(v); })},
      {"logon_failures_per_address", Integer(1, 1000, [](Settings* s, long v) { s->logon.per_address = static_cast<int>(v); })},
      {"logon_failure_window_minutes", Integer(1, 1440, [](Settings* s, long v) { s->logon.window_seconds = static_cast<int>(v) * 60; })},
      {"logon_lockout_minutes", Integer(1, 1440, [](Settings* s, long v) { s->logon.lockout_seconds = static_cast<int>(v) * 60; })},
      {"connections_per_address", Integer(1, 999, [](Settings* s, long v) { s->connections.at_once = static_cast<int>(v); })},
      {"new_connections_per_minute", Integer(1, 100000, [](Settings* s, long v) { s->connections.per_minute = static_cast<int>(v); })},
      {"same_account_on_two_lines", Flag([](Settings* s, bool on) { s->same_account_twice = on; })},
      {"store_durability",
       [](const std::string& v, Settings* s) -> std::string {
         static const char* const kModes[] = {"off", "normal", "full"};
         // The index of the word is stored, so off gives 0, normal 1 and full 2; matching is exact
         // and case-sensitive.
         for (int16_t mode = 0; mode < 3; ++mode) {
           if (v == kModes[mode]) {
             s->store_durability = mode;
             return "";
           }
         }
         return "the store's durability is off, normal or full";
       }},
      {"ssh_port", Integer(0, 65535, [](Settings* s, long v) { s->ssh_port = static_cast<uint16_t>(v); })},
      {"signup_name", Text([](Settings* s, const std::string& v) { s->signup_name = v; })},
      {"http_port", Integer(0, 65535, [](Settings* s, long v) { s->http_port = static_cast<uint16_t>(v); })},
      {"web_origin", Text([](Settings* s, const std::string& v) { s->web_origin = v; })},
      {"web_files", Program(base_dir, [](Settings* s, const std::string& v) { s->web_files = v; })},
      {"message_area", [](const std::string& v, Settings* s) { return AddMessageArea(v, &s->message_areas); }},
      {"file_area", [](const std::string& v, Settings* s) { return AddFileArea(v, &s->file_areas); }},
      {"sz_program", Program(base_dir, [](Settings* s, const std::string& v) { s->sz_program = v; })},
      {"rz_program", Program(base_dir, [](Settings* s, const std::string& v) { s->rz_program = v; })},
      {"unzip_program", Program(base_dir, [](Settings* s, const std::string& v) { s->unzip_program = v; })},
      {"board_name", Text([](Settings* s, const std::string& v) { s->board_name = v; })},
      {"sysop_name", Text([](Settings* s, const std::string& v) { s->sysop_name = v; })},
      {"door", [base_dir](const std::string& v, Settings* s) { return AddDoor(v, base_dir, s); }},
      {"pipedoor",
       [base_dir](const std::string& v, Settings* s) -> std::string {
         if (v.empty()) return "a program path is wanted";
         // Resolved against the configuration file's directory in the same way as the other
         // program paths.
         s->pipedoor = (v[0] == '/' || base_dir.empty()) ? v : base_dir + "/" + v;
         return "";
       }},
  };
  return table;
}

}  // namespace

std::vector<std::string> SettingNames() {
  std::vector<std::string> names;
  // Only the names are needed, so an empty base_dir is enough; the map returns them in sorted
  // order.
  for (const auto& [name, setter] : Table("")) names.push_back(name);
  return names;
}

bool ParseConfig(const std::string& text, const std::string& name, const std::string& base_dir,
                 Settings* settings, std::string* error) {
  const auto& table = Table(base_dir);
  std::stringstream in(text);
  std::string raw;
  for (int line_no = 1; std::getline(in, raw); ++line_no) {
    // Everything from the first # onward is dropped, so no value can contain #: "board_name = Club
    // #1" stores "Club".
    const std::string line = Trim(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    const std::string where = name + ":" + std::to_string(line_no) + ": ";
    // The split is at the first =, so a value may itself contain =.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = where + "a setting is NAME = VALUE";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    auto it = table.find(key);
    if (it == table.end()) {
      *error = where + "unknown setting '" + key + "'";
      return false;
    }
    // The setter gets the trimmed value, and its problem is prefixed with the file, the line
    // number and the name, for example "board.cfg:7: day_minutes: a number from 1 to 1440 is
    // wanted".
    if (std::string problem = it->second(Trim(line.substr(eq + 1)), settings); !problem.empty()) {
      *error = where + key + ": " + problem;
      return false;
    }
  }
  // Parsing fails at the first bad line, but settings stored from earlier lines stay in *settings.
  return true;
}

bool LoadConfig(const std::string& path, Settings* settings, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read the configuration file " + path;
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  const size_t slash = path.rfind('/');
  // "/etc/bbs/board.cfg" gives "/etc/bbs" and "board.cfg" gives ".". "/board.cfg" gives "", and
  // then relative program paths are kept exactly as written.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  return ParseConfig(text.str(), path, dir, settings, error);
}

}  // namespace host
