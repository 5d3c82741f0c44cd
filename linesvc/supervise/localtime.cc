// Splitting a time value into local calendar date and clock time.
//
// The split works in 4-year cycles from 1980 with a fixed daylight-saving
// window (hours 2834 to 7105 of the year), the way the board has always
// shown times. The zone comes from TZ once per process: "PST8PDT"-style
// settings are read directly (offset west, daylight when a summer name
// follows); other settings name a zone file of the C library's database;
// without TZ, or with one that is neither, the zone is 8 hours west with
// daylight saving.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "linesvc.h"

namespace {

constexpr int32_t kSecondsTo1980 = 315532800;
constexpr int32_t kHoursPerCycle = 35064;  // 1461 days
constexpr int32_t kHoursLeapYear = 8784;   // 366 days
constexpr int32_t kHoursYear = 8760;       // 365 days
constexpr int32_t kDaylightFirstHour = 2834;
constexpr int32_t kDaylightEndHour = 7106;
constexpr int kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Zone {
  int32_t seconds_west = 28800;
  bool daylight = true;
};

// Reads "NAME[+|-]hh[:mm[:ss]][DSTNAME...]"; false when TZ is not of this form.
bool ParsePosixZone(const char* tz, Zone* zone) {
  const char* p = tz;
  if (*p == ':') return false;
  int letters = 0;
  while (isalpha(static_cast<unsigned char>(*p))) ++p, ++letters;
  if (letters < 3) return false;
  int sign = 1;
  if (*p == '+' || *p == '-') sign = (*p++ == '-') ? -1 : 1;
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  int32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    parts[i] = static_cast<int32_t>(strtol(p, const_cast<char**>(&p), 10));
    if (*p != ':' || i == 2) break;
    ++p;
  }
  zone->seconds_west = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  zone->daylight = isalpha(static_cast<unsigned char>(*p)) != 0;
  return true;
}

// True when TZ (":Area/City", "Area/City" or an absolute path) names a zone
// file the C library can load; for any other value it would silently use UTC.
bool NamesAZoneFile(const char* tz) {
  std::string name = tz[0] == ':' ? tz + 1 : tz;
  if (name.empty()) return false;
  if (name[0] != '/') {
    const char* dir = getenv("TZDIR");
    name = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
  }
  // A zone file begins with the magic "TZif".
  FILE* f = fopen(name.c_str(), "rbe");
  if (f == nullptr) return false;
  char magic[4] = {};
  const bool zone_file = fread(magic, 1, sizeof magic, f) == sizeof magic &&
                         std::memcmp(magic, "TZif", sizeof magic) == 0;
  fclose(f);
  return zone_file;
}

Zone LoadZone() {
  Zone zone;
  const char* tz = getenv("TZ");
  if (!tz || !*tz) return zone;
  if (ParsePosixZone(tz, &zone)) return zone;
  if (!NamesAZoneFile(tz)) return zone;
  tzset();
  zone.seconds_west = static_cast<int32_t>(timezone);
  zone.daylight = daylight != 0;
  return zone;
}

const Zone& ProcessZone() {
  static const Zone zone = LoadZone();
  return zone;
}

// Signed 32-bit arithmetic that wraps instead of overflowing.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

extern "C" int16_t UNIXTODOS(int32_t when, CalendarDate* date, ClockTime* clock) {
  const Zone& zone = ProcessZone();
  int32_t s = Wrap32(int64_t{when} - kSecondsTo1980 - zone.seconds_west);
  clock->Hundredths = 0;
  clock->Second = static_cast<uint8_t>(s % 60);
  s /= 60;
  clock->Minute = static_cast<uint8_t>(s % 60);
  s /= 60;
  int32_t year = 1980 + 4 * (s / kHoursPerCycle);
  s %= kHoursPerCycle;
  if (s >= kHoursLeapYear) {
    s -= kHoursLeapYear;
    year += 1 + s / kHoursYear;
    s %= kHoursYear;
  }
  if (zone.daylight && s >= kDaylightFirstHour && s < kDaylightEndHour) ++s;
  clock->Hour = static_cast<uint8_t>(s % 24);
  s = s / 24 + 1;
  date->Year = static_cast<int16_t>(year);
  if (year % 4 == 0) {
    if (s == 60) {
      date->Month = 2;
      date->Day = 29;
      return 0;
    }
    if (s > 60) --s;
  }
  int month = 0;
  while (month < 11 && kDaysPerMonth[month] < s) s -= kDaysPerMonth[month++];
  date->Month = static_cast<uint8_t>(month + 1);
  date->Day = static_cast<uint8_t>(s);
  return 0;
}
