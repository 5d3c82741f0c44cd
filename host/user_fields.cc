/*
 * Reads and writes the host's fields at fixed byte offsets inside UserRecord, copying integers
 * with memcpy in host byte order. Last-read pointers have one int32 each for areas 1-32; higher
 * areas use a table of 71 (area, number) pairs, where area 0 marks a free pair. Birth dates and
 * day numbers are converted with std::chrono calendar types, and names are trimmed and normalized
 * into the stored form.
 */
#include "host/user_fields.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "linesvc.h"

namespace host {
namespace {

uint8_t* Bytes(UserRecord* u) { return reinterpret_cast<uint8_t*>(u); }
const uint8_t* Bytes(const UserRecord& u) { return reinterpret_cast<const uint8_t*>(&u); }

// memcpy reads offsets that need not be aligned for int32.
int32_t ReadInt(const UserRecord& u, size_t offset) {
  int32_t v;
  memcpy(&v, Bytes(u) + offset, sizeof v);
  return v;
}

void WriteInt(UserRecord* u, size_t offset, int32_t v) { memcpy(Bytes(u) + offset, &v, sizeof v); }

}  // namespace

// The hash ends at the first NUL, or after all 128 bytes if there is none.
std::string PasswordHashOf(const UserRecord& u) {
  const char* p = reinterpret_cast<const char*>(Bytes(u) + kPasswordHashOffset);
  return std::string(p, strnlen(p, kPasswordHashSize));
}

bool SetPasswordHash(UserRecord* u, const std::string& hash) {
  // The hash must be shorter than the field, so at least one NUL always follows it.
  if (hash.size() >= kPasswordHashSize) return false;
  // Zeroing the whole field first leaves no tail of a longer earlier hash.
  memset(Bytes(u) + kPasswordHashOffset, 0, kPasswordHashSize);
  memcpy(Bytes(u) + kPasswordHashOffset, hash.data(), hash.size());
  return true;
}

std::string DisplayName(const UserRecord& u) {
  const char* typed = reinterpret_cast<const char*>(Bytes(u) + kTypedNameOffset);
  const std::string name(u.UserName, strnlen(u.UserName, sizeof u.UserName));
  std::string shown(typed, strnlen(typed, kTypedNameSize));
  // The typed form is used only while it normalizes to the stored name: typed "ann LEE" with
  // stored "Ann lee" shows "ann LEE".
  return !shown.empty() && NameForm(shown) == name ? shown : name;
}

void SetTypedName(UserRecord* u, const std::string& typed) {
  memset(Bytes(u) + kTypedNameOffset, 0, kTypedNameSize);
  // At most 29 bytes are copied, so the last byte stays zero.
  memcpy(Bytes(u) + kTypedNameOffset, typed.data(), std::min(typed.size(), kTypedNameSize - 1));
}

int32_t BirthDate(const UserRecord& u) { return ReadInt(u, kBirthDateOffset); }
void SetBirthDate(UserRecord* u, int32_t yyyymmdd) { WriteInt(u, kBirthDateOffset, yyyymmdd); }

int AgeOn(int32_t yyyymmdd, int32_t today) {
  using namespace std::chrono;
  const year_month_day now{sys_days{days{today}}};
  const int born_year = yyyymmdd / 10000;
  const int born_month_day = yyyymmdd % 10000;
  const int now_month_day = static_cast<int>(unsigned{now.month()}) * 100 + static_cast<int>(unsigned{now.day()});
  // A year is subtracted when this year's birthday is still to come: born 20000615, on 2025-03-05,
  // gives 305 < 615, so 2025-2000-1 = 24.
  return int{now.year()} - born_year - (now_month_day < born_month_day ? 1 : 0);
}

int32_t ParseBirthDate(const std::string& text, int32_t today) {
  std::string digits;
  // Blanks and dashes may appear anywhere among the digits ("2000-06-15" or "2000 0615"); any
  // other character gives 0.
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != '-' && c != ' ') {
      return 0;
    }
  }
  if (digits.size() != 8) return 0;
  const int32_t value = std::stoi(digits);
  using namespace std::chrono;
  const year_month_day date{year{value / 10000}, month{static_cast<unsigned>(value / 100 % 100)},
                            day{static_cast<unsigned>(value % 100)}};
  // ok() rejects impossible dates such as 20230230.
  if (!date.ok()) return 0;
  const int age = AgeOn(value, today);
  return age >= 1 && age <= 120 ? value : 0;
}

uint8_t AccountFlags(const UserRecord& u) { return Bytes(u)[kAccountFlagsOffset]; }
void SetAccountFlags(UserRecord* u, uint8_t flags) { Bytes(u)[kAccountFlagsOffset] = flags; }
int32_t CallCount(const UserRecord& u) { return ReadInt(u, kCallCountOffset); }
int32_t LastCallTime(const UserRecord& u) { return ReadInt(u, kLastCallTimeOffset); }
int32_t MinutesUsed(const UserRecord& u) { return ReadInt(u, kMinutesUsedOffset); }

void NoteCallStarted(UserRecord* u, int32_t now) {
  WriteInt(u, kCallCountOffset, CallCount(*u) + 1);
  WriteInt(u, kLastCallTimeOffset, now);
}

void AddMinutesUsed(UserRecord* u, int32_t minutes) {
  // Zero or negative minutes leave the total unchanged.
  if (minutes > 0) WriteInt(u, kMinutesUsedOffset, MinutesUsed(*u) + minutes);
}

int32_t LastCallDay(const UserRecord& u) { return ReadInt(u, kLastCallDayOffset); }
void SetLastCallDay(UserRecord* u, int32_t day) { WriteInt(u, kLastCallDayOffset, day); }

int32_t LocalDayNumber(int32_t time) {
  CalendarDate date{};
  ClockTime clock{};
  // Only the date part is used; the clock time is discarded.
  UNIXTODOS(time, &date, &clock);
  using namespace std::chrono;
  const year_month_day ymd{year{date.Year}, month{date.Month}, day{date.Day}};
  return static_cast<int32_t>(sys_days{ymd}.time_since_epoch().count());
}

bool SameMonth(int32_t day_a, int32_t day_b) {
  using namespace std::chrono;
  const year_month_day a{sys_days{days{day_a}}};
  const year_month_day b{sys_days{days{day_b}}};
  return a.year() == b.year() && a.month() == b.month();
}

// Each table entry is 8 bytes, the area and then its number: entry 0's area is at 428 and its
// number at 432.
size_t TableEntry(int index) { return kLastReadTableOffset + 8 * static_cast<size_t>(index); }

int32_t LastRead(const UserRecord& u, int area) {
  // Area 5 is read from 300 + 4*4 = 316.
  if (area >= 1 && area <= kLastReadAreas) return ReadInt(u, kLastReadOffset + 4 * static_cast<size_t>(area - 1));
  // Catches both area 0 or below and areas above 999.
  if (area <= kLastReadAreas || area > kLastReadMaxArea) return 0;
  for (int i = 0; i < kLastReadTableEntries; ++i) {
    if (ReadInt(u, TableEntry(i)) == area) return ReadInt(u, TableEntry(i) + 4);
  }
  return 0;
}

bool SetLastRead(UserRecord* u, int area, int32_t number) {
  if (area >= 1 && area <= kLastReadAreas) {
    WriteInt(u, kLastReadOffset + 4 * static_cast<size_t>(area - 1), number);
    return true;
  }
  if (area <= kLastReadAreas || area > kLastReadMaxArea) return false;
  // The first pair whose area is 0 is remembered while the loop looks for an existing pair for
  // this area. An update in place always wins over taking a free pair.
  int free_entry = -1;
  for (int i = 0; i < kLastReadTableEntries; ++i) {
    const int32_t held = ReadInt(*u, TableEntry(i));
    if (held == area) {
      WriteInt(u, TableEntry(i) + 4, number);
      return true;
    }
    if (held == 0 && free_entry < 0) free_entry = i;
  }
  if (free_entry < 0) return false;
  WriteInt(u, TableEntry(free_entry), area);
  WriteInt(u, TableEntry(free_entry) + 4, number);
  return true;
}

std::string TrimmedName(const std::string& name) {
  size_t b = name.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = name.find_last_not_of(' ');
  std::string s = name.substr(b, e - b + 1);
  if (s.size() > 29) {
    // Cut to 29 characters, then drop the blanks the cut may have left at the end.
    s.resize(29);
    // Cutting "Ann" followed by 26 blanks and "Lee" at 29 leaves trailing blanks; they are dropped
    // here, giving "Ann".
    s.resize(s.find_last_not_of(' ') + 1);
  }
  return s;
}

std::string NameForm(const std::string& name) {
  std::string s = TrimmedName(name);
  // "aNN LEE" becomes "Ann lee": only the first character is raised to upper case, and every later
  // letter is lowered.
  for (size_t i = 0; i < s.size(); ++i) {
    char& c = s[i];
    if (i == 0) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

}  // namespace host
