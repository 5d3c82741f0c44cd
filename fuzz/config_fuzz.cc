// Fuzzes the configuration parser (host/config.h) with arbitrary bbs.conf
// text.
//
// Whether or not the text parses, every setting it stored lies in its range
// (a bad line stops the parse, earlier lines stay applied); a failed parse
// names the file and line. Text that parses, written back out as a
// configuration, parses to the same settings.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/config.h"
#include "host/door_command.h"
#include "host/user_fields.h"

namespace {

// The parser puts this name at the start of its error text, which LLVMFuzzerTestOneInput checks.
constexpr const char* kName = "bbs.conf";
constexpr const char* kBaseDir = "/srv/bbs";

// "a b" passes; " a", "a\r" and "" fail.
bool Trimmed(const std::string& s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  return !s.empty() && !blank(s.front()) && !blank(s.back());
}

// max_high caps how many areas are numbered above kLastReadAreas: kLastReadTableEntries for
// message areas and kLastReadMaxArea for file areas.
void CheckAreas(const std::vector<host::AreaSetting>& areas, int max_high) {
  std::set<int> numbers;
  int high = 0;
  for (const auto& a : areas) {
    FUZZ_CHECK(a.number >= 1 && a.number <= host::kLastReadMaxArea);
    FUZZ_CHECK(numbers.insert(a.number).second);
    FUZZ_CHECK(Trimmed(a.name));
    // A '|' or newline in a name would split the "number | name" line that Written produces.
    FUZZ_CHECK(a.name.find_first_of("|#\n") == std::string::npos);
    if (a.number > host::kLastReadAreas) ++high;
  }
  FUZZ_CHECK(high <= max_high);
}

void CheckDoors(const std::vector<host::DoorSetting>& doors) {
  std::set<char> keys;
  for (const auto& d : doors) {
    // Keys are digits or upper-case letters, each used once.
    FUZZ_CHECK(isalnum(static_cast<unsigned char>(d.key)) && !islower(static_cast<unsigned char>(d.key)));
    FUZZ_CHECK(keys.insert(d.key).second);
    FUZZ_CHECK(Trimmed(d.title));
    FUZZ_CHECK(!d.program.empty() && d.program[0] == '/');  // relative paths join the base folder
    for (const auto& a : d.arguments) {
      // Written joins arguments with single spaces, so an argument holding a space or tab would
      // come back as two.
      FUZZ_CHECK(!a.empty() && a.find_first_of(" \t") == std::string::npos);
      // An empty result from PlaceholderProblem means the argument's placeholders suit the door's
      // drop file.
      FUZZ_CHECK(host::PlaceholderProblem(a, d.drop_file).empty());
    }
  }
}

void CheckRanges(const host::Settings& s) {
  FUZZ_CHECK(s.day_minutes >= 1 && s.day_minutes <= 1440);
  FUZZ_CHECK(s.month_minutes >= 1 && s.month_minutes <= 44640);
  FUZZ_CHECK(s.new_user_level >= 0 && s.new_user_level <= 255);
  FUZZ_CHECK(s.sysop_security >= 1);
  FUZZ_CHECK(s.login_seconds >= 30 && s.login_seconds <= 3600);
  FUZZ_CHECK(s.default_colour <= 32767);
  // Stored as 0 or 1; Written turns it into yes or no.
  FUZZ_CHECK(s.monthly_time <= 1);
  FUZZ_CHECK(s.pipedoor.empty() || s.pipedoor[0] == '/');
  FUZZ_CHECK(s.logon.delay_seconds >= 0 && s.logon.delay_seconds <= 60);
  FUZZ_CHECK(s.logon.per_account >= 1 && s.logon.per_address >= 1);
  FUZZ_CHECK(s.logon.window_seconds >= 60 && s.logon.lockout_seconds >= 60);
  FUZZ_CHECK(s.connections.at_once >= 1 && s.connections.per_minute >= 1);
  CheckAreas(s.message_areas, host::kLastReadTableEntries);
  CheckAreas(s.file_areas, host::kLastReadMaxArea);
  CheckDoors(s.doors);
}

// The settings as a configuration file.
std::string Written(const host::Settings& s) {
  std::string out;
  auto line = [&out](const std::string& name, const std::string& value) {
    out += name + " = " + value + "\n";
  };
  line("day_minutes", std::to_string(s.day_minutes));
  line("month_minutes", std::to_string(s.month_minutes));
  line("new_user_security", std::to_string(s.new_user_security));
  line("new_user_level", std::to_string(s.new_user_level));
  line("sysop_security", std::to_string(s.sysop_security));
  line("login_seconds", std::to_string(s.login_seconds));
  line("default_colour", std::to_string(s.default_colour));
  line("monthly_time", s.monthly_time ? "yes" : "no");
  line("logon_failure_delay_seconds", std::to_string(s.logon.delay_seconds));
  line("logon_failures_per_account", std::to_string(s.logon.per_account));
  line("logon_failures_per_address", std::to_string(s.logon.per_address));
  // The two durations are kept in seconds but written in minutes: 300 s is written as 5. CheckSame
  // compares seconds, so the round trip holds only if parsing stores whole minutes.
  line("logon_failure_window_minutes", std::to_string(s.logon.window_seconds / 60));
  line("logon_lockout_minutes", std::to_string(s.logon.lockout_seconds / 60));
  line("connections_per_address", std::to_string(s.connections.at_once));
  line("new_connections_per_minute", std::to_string(s.connections.per_minute));
  line("same_account_on_two_lines", s.same_account_twice ? "yes" : "no");
  // store_durability indexes this table: 0 writes off, 1 normal, 2 full.
  static const char* const kDurability[] = {"off", "normal", "full"};
  line("store_durability", kDurability[s.store_durability]);
  for (const auto& a : s.message_areas) line("message_area", std::to_string(a.number) + " | " + a.name);
  for (const auto& a : s.file_areas) {
    std::string v = std::to_string(a.number) + " | " + a.name;
    // An empty directory is still written when hold follows, so hold stays the fourth field: "3 |
    // Files |  | hold".
    if (!a.directory.empty() || a.hold_uploads) v += " | " + a.directory;
    if (a.hold_uploads) v += " | hold";
    line("file_area", v);
  }
  line("board_name", s.board_name);
  line("sysop_name", s.sysop_name);
  for (const auto& d : s.doors) {
    std::string command = d.program;
    for (const auto& a : d.arguments) command += " " + a;
    std::string options = d.forward_input ? "input" : "noinput";
    if (d.drop_file != host::DropFile::kNone) options += std::string(" | ") + host::DropFileName(d.drop_file);
    // Key 'A', title "Game", program "/bin/g" with argument "x" and no drop file give "A | Game |
    // /bin/g x | noinput".
    line("door", std::string(1, d.key) + " | " + d.title + " | " + command + " | " + options);
  }
  // Written only when set, so an empty pipedoor reparses as empty.
  if (!s.pipedoor.empty()) line("pipedoor", s.pipedoor);
  return out;
}

bool SameAreas(const std::vector<host::AreaSetting>& a, const std::vector<host::AreaSetting>& b) {
  // Passing both ends makes lists of different lengths compare unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.number == y.number && x.name == y.name && x.directory == y.directory &&
           x.hold_uploads == y.hold_uploads;
  });
}

bool SameDoors(const std::vector<host::DoorSetting>& a, const std::vector<host::DoorSetting>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.key == y.key && x.title == y.title && x.program == y.program &&
           x.forward_input == y.forward_input && x.arguments == y.arguments && x.drop_file == y.drop_file;
  });
}

// Compares every setting that Written emits, including new_user_security, which has no range
// check.
void CheckSame(const host::Settings& a, const host::Settings& b) {
  FUZZ_CHECK(a.day_minutes == b.day_minutes && a.month_minutes == b.month_minutes);
  FUZZ_CHECK(a.new_user_security == b.new_user_security && a.new_user_level == b.new_user_level);
  FUZZ_CHECK(a.sysop_security == b.sysop_security && a.login_seconds == b.login_seconds);
  FUZZ_CHECK(a.default_colour == b.default_colour && a.monthly_time == b.monthly_time);
  FUZZ_CHECK(SameAreas(a.message_areas, b.message_areas) && SameAreas(a.file_areas, b.file_areas));
  FUZZ_CHECK(SameDoors(a.doors, b.doors) && a.pipedoor == b.pipedoor);
  FUZZ_CHECK(a.board_name == b.board_name && a.sysop_name == b.sysop_name);
  FUZZ_CHECK(a.logon.delay_seconds == b.logon.delay_seconds && a.logon.per_account == b.logon.per_account &&
             a.logon.per_address == b.logon.per_address && a.logon.window_seconds == b.logon.window_seconds &&
             a.logon.lockout_seconds == b.logon.lockout_seconds);
  FUZZ_CHECK(a.connections.at_once == b.connections.at_once &&
             a.connections.per_minute == b.connections.per_minute &&
             a.same_account_twice == b.same_account_twice &&
             a.store_durability == b.store_durability);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  host::Settings settings;
  std::string error;
  const bool parsed = host::ParseConfig(text, kName, kBaseDir, &settings, &error);
  // Checked before looking at the result, because a failed parse keeps the lines applied before
  // the bad one.
  CheckRanges(settings);
  if (!parsed) {
    // rfind at position 0 is a prefix test: the error must begin with "bbs.conf:".
    FUZZ_CHECK(error.rfind(std::string(kName) + ":", 0) == 0);
    return 0;
  }
  host::Settings again;
  // The reparse must succeed; error is reused only to receive a message if it does not.
  FUZZ_CHECK(host::ParseConfig(Written(settings), kName, kBaseDir, &again, &error));
  CheckSame(settings, again);
  return 0;
}
