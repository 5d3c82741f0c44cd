// Clock ("9:05am") and date ("05-Mar-91") strings of a time value.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "linesvc.h"

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int16_t kClockFormat = 1;
constexpr int16_t kDateFormat = 2;
constexpr size_t kTextRoom = 11;  // what every caller provides

}  // namespace

extern "C" int16_t TIMESTRING(char* text, int32_t when, int16_t format) {
  if (format != kClockFormat && format != kDateFormat) return 0;
  CalendarDate date;
  ClockTime clock;
  UNIXTODOS(when, &date, &clock);
  char buf[32];
  if (format == kClockFormat) {
    int hour = clock.Hour;
    const char* suffix = hour >= 12 ? "pm" : "am";
    if (hour > 12) hour -= 12;
    if (hour == 0) hour = 12;
    snprintf(buf, sizeof buf, "%2d:%02d%s", hour, clock.Minute, suffix);
  } else {
    const int month = (date.Month >= 1 && date.Month <= 12) ? date.Month - 1 : 0;
    snprintf(buf, sizeof buf, "%02d-%s-%2d", date.Day, kMonthNames[month], date.Year - 1900);
  }
  // Every date the board can meet fits; anything longer is cut, never overrun.
  const size_t length = std::min(strlen(buf), kTextRoom - 1);
  memcpy(text, buf, length);
  text[length] = '\0';
  return 1;
}
