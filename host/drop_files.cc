/*
 * Builds the text of the three drop file layouts from a DropInfo and writes the chosen one into
 * the line's directory. Each layout is a fixed sequence of lines pushed through Lines, which ends
 * each line with CR LF. Text from the caller or the settings goes through Field first.
 * WriteDropFile makes the directory and removes the other layouts' files. It then writes into a
 * fresh ".new" file and renames that over the final name.
 */
#include "host/drop_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/door_command.h"
#include "linesvc.h"

namespace host {
namespace {

// Field lengths: what the door libraries reading these files keep.
constexpr size_t kNameField = 35;
constexpr size_t kCityField = 40;
constexpr size_t kBoardNameField = 60;

// A text field: control characters (line breaks among them) become blanks,
// blanks at either end go, and it is cut to `length`.
std::string Field(const std::string& text, size_t length) {
  // Control characters and DEL become blanks, then outer blanks are trimmed: "  Ann\nLee " gives
  // "Ann Lee".
  std::string out;
  for (unsigned char c : text) out += (c < 32 || c == 127) ? ' ' : static_cast<char>(c);
  const size_t first = out.find_first_not_of(' ');
  // Empty or all-blank text gives "".
  if (first == std::string::npos) return "";
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  // The cut can leave a blank at the end, which the following loop drops: "Ann Lee" cut to 4 gives
  // "Ann".
  if (out.size() > length) out.resize(length);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The first word, and the rest: DORINFO1.DEF has a first and a last name.
std::pair<std::string, std::string> FirstAndLast(const std::string& name) {
  // Splits at the first blank. The rest goes through Field again, so "Ann  Lee" gives "Ann" and
  // "Lee". A name without a blank gets an empty last name.
  const size_t blank = name.find(' ');
  if (blank == std::string::npos) return {name, ""};
  return {name.substr(0, blank), Field(name.substr(blank + 1), kNameField)};
}

// Day numbers count from 1970-01-01 in the civil calendar and come out as MM/DD/YY: day 0 gives
// "01/01/70", and the year keeps only its last two digits.
std::string Date(int32_t day_number) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{day_number}}};
  char text[16];
  snprintf(text, sizeof text, "%02u/%02u/%02d", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
           static_cast<int>(ymd.year()) % 100);
  return text;
}

// Only the Hour and Minute that UNIXTODOS fills in for `when` are used, as HH:MM.
std::string ClockOf(int32_t when) {
  CalendarDate date{};
  ClockTime clock{};
  UNIXTODOS(when, &date, &clock);
  char text[8];
  snprintf(text, sizeof text, "%02d:%02d", clock.Hour, clock.Minute);
  return text;
}

// Rounds down and never goes below zero: 150 seconds gives 2, and -30 gives 0.
int32_t MinutesLeft(const DropInfo& i) { return i.seconds_left > 0 ? i.seconds_left / 60 : 0; }

// Each << adds exactly one line; the number overload writes it in decimal.
class Lines {
 public:
  Lines& operator<<(const std::string& line) {
    text_ += line + "\r\n";
    return *this;
  }
  Lines& operator<<(long number) { return *this << std::to_string(number); }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

// The layout is positional: every << is one line, so adding or dropping an insertion shifts all
// the lines after it.
std::string DoorSys(const DropInfo& i) {
  const bool local = i.link == DropInfo::Link::kLocal;
  const std::string name = Field(i.user_name, kNameField);
  // An unknown last call is written as the 1970 date.
  const std::string last_call = i.last_call_day > 0 ? Date(i.last_call_day) : "01/01/70";
  Lines l;
  l << (local ? "COM0:" : "COM1:") << static_cast<long>(i.speed) << "8" << i.node << static_cast<long>(i.speed);
  l << "Y" << "Y" << "Y" << "Y";                          // screen, printer, page bell, caller alarm
  l << name << Field(i.city, kCityField) << "" << "";     // phones: not asked for
  l << "";                                                // the password is never given out
  l << i.security << 0L << last_call;                     // times on: not counted
  // Seconds left, clamped at zero, then the minutes left.
  l << std::max<int32_t>(i.seconds_left, 0) << MinutesLeft(i);
  l << (i.ansi ? "GR" : "NG") << i.page_length << "N";    // novice
  l << "1" << "1" << "12/31/99" << 0L << "Z";             // conferences, expiry, record number, protocol
  l << 0L << 0L << 0L << 999999L << "01/01/70";           // transfers, birth date: not asked for
  l << Field(i.data_dir, 200) << Field(i.data_dir, 200);  // main and general directories
  l << Field(i.sysop_name, kNameField) << name << "00:00";  // alias: the name; event time
  l << (i.link == DropInfo::Link::kTelnet ? "Y" : "N");   // error correcting connection
  l << "N" << "Y" << "7" << i.time_credit_minutes << last_call;
  l << ClockOf(i.logon_time) << "00:00" << 999L << 0L << 0L << 0L << "" << 0L << 0L;
  return l.text();
}

std::string Door32Sys(const DropInfo& i) {
  // Link kinds as numbers: local 0, modem 1, telnet 2. A local call also gives descriptor 0.
  const int type = i.link == DropInfo::Link::kLocal ? 0 : i.link == DropInfo::Link::kModem ? 1 : 2;
  const std::string name = Field(i.user_name, kNameField);
  Lines l;
  l << type << (i.link == DropInfo::Link::kLocal ? 0 : i.handle) << static_cast<long>(i.speed);
  l << Field(i.board_name, kBoardNameField) << 0L << name << name << i.security << MinutesLeft(i);
  l << (i.ansi ? 1 : 0) << i.node;
  return l.text();
}

std::string Dorinfo1Def(const DropInfo& i) {
  // The sysop's and the caller's names are each split into a first and a last line.
  const auto [sysop_first, sysop_last] = FirstAndLast(Field(i.sysop_name, kNameField));
  const auto [first, last] = FirstAndLast(Field(i.user_name, kNameField));
  Lines l;
  l << Field(i.board_name, kBoardNameField) << sysop_first << sysop_last;
  l << (i.link == DropInfo::Link::kLocal ? "COM0" : "COM1");
  // A speed of 38400 gives "38400 BAUD,N,8,1".
  l << std::to_string(i.speed) + " BAUD,N,8,1" << " 0";
  l << first << last << Field(i.city, kCityField) << (i.ansi ? 1 : 0) << i.security << MinutesLeft(i) << "-1";
  return l.text();
}

// Loops over partial writes and retries writes interrupted by a signal. An error or a zero-byte
// write gives false.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// kNone, which names no layout, gives "".
std::string DropFileText(DropFile kind, const DropInfo& info) {
  switch (kind) {
    case DropFile::kDoorSys: return DoorSys(info);
    case DropFile::kDoor32Sys: return Door32Sys(info);
    case DropFile::kDorinfo1Def: return Dorinfo1Def(info);
    case DropFile::kNone: break;
  }
  return "";
}

std::string DropDirectory(const std::string& data_dir, int line) {
  return data_dir + "/node" + std::to_string(line);
}

bool WriteDropFile(const std::string& dir, DropFile kind, const DropInfo& info, std::string* path,
                   std::string* error) {
  // An existing directory is accepted.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + dir + ": " + strerror(errno);
    return false;
  }
  for (DropFile other : {DropFile::kDoorSys, DropFile::kDoor32Sys, DropFile::kDorinfo1Def}) {
    // Failures are ignored; most of the time those files are simply absent.
    if (other != kind) unlink((dir + "/" + DropFileName(other)).c_str());
  }
  *path = dir + "/" + DropFileName(kind);
  const std::string fresh = *path + ".new";
  // Removes a ".new" left by an earlier failed write, since O_EXCL would otherwise refuse to
  // create it. O_NOFOLLOW refuses a symbolic link in its place.
  unlink(fresh.c_str());
  const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + fresh + ": " + strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, DropFileText(kind, info));
  // The close result is checked too, since a write error can be reported only at close.
  const bool closed = close(fd) == 0;
  // rename replaces the final name in one step, so a door reading it sees either the old file or
  // the whole new one.
  if (!written || !closed || rename(fresh.c_str(), path->c_str()) != 0) {
    *error = "cannot write " + *path + ": " + strerror(errno);
    // Removes the partly written file after any failure.
    unlink(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace host
