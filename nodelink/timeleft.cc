// /T: the time report. Five lines about the caller's time, computed from the
// line block and the user record; nothing is changed.
#include <cstdio>

#include "linesvc.h"
#include "nodelink.h"
#include "platform/clock.h"

namespace {

constexpr int16_t kLabelColour = kColourGreen;
constexpr int16_t kValueColour = kColourWhite;

struct Report {
  char currentTime[16];
  char loggedIn[16];
  int32_t minutesOnline;
  int32_t leftThisCall;
  int32_t leftThisPeriod;
  bool monthly;
};

// A clock time without the blank that pads a one-digit hour.
void ClockTime(char (&text)[16], int32_t when) {
  char padded[16] = {};
  TIMESTRING(padded, when, 1);
  const char* start = padded[0] == ' ' ? padded + 1 : padded;
  snprintf(text, sizeof text, "%s", start);
}

// Whole minutes from `earlier` to `later`, truncated towards zero. The
// difference is taken in 64 bits so that no pair of time values overflows.
int32_t MinutesBetween(int32_t later, int32_t earlier) {
  return static_cast<int32_t>((int64_t{later} - earlier) / 60);
}

// Every division on its own and truncating towards zero, as the minutes
// have always been counted.
Report Compute(const LineBlock& b, int32_t now) {
  Report r{};
  ClockTime(r.currentTime, now);
  ClockTime(r.loggedIn, b.LogonTime);
  r.minutesOnline = MinutesBetween(now, b.LogonTime) + 1;
  r.leftThisCall = b.TimeCredit / 60 + MinutesBetween(b.CallEnd, now) + 1;

  const GisRecord* gis = b.Gis.get();
  r.monthly = gis != nullptr && gis->MonthlyTime != 0;
  int32_t allowance = 0;
  if (const UserRecord* u = b.User.get()) {
    // The allowance left from earlier calls is a signed difference: an
    // account that went over its limit has none left, not 65000 minutes.
    allowance = r.monthly ? static_cast<int16_t>(u->UserMonthLimit - u->UserMonthUsed)
                          : static_cast<int16_t>(u->UserDayLimit - u->UserDayUsed);
  }
  const int32_t left = b.TimeCredit / 60 + MinutesBetween(b.LogonTime, now) + allowance;
  r.leftThisPeriod = left < 0 ? 0 : left;
  return r;
}

void WriteLine(const char* label, const char* value, LineBlock* b) {
  SERCOLORWRITE(label, kLabelColour, b);
  SERCOLORWRITE(value, kValueColour, b);
}

void WriteLine(const char* label, int32_t value, LineBlock* b) {
  char text[16];
  snprintf(text, sizeof text, "%d", static_cast<int>(value));
  WriteLine(label, text, b);
}

}  // namespace

extern "C" int16_t GLOTIMELEFT(LineBlock* /*lines*/, LineBlock* lineBlock) {
  const Report r = Compute(*lineBlock, platform::Now());
  WriteLine("\n\r         Current Time: ", r.currentTime, lineBlock);
  WriteLine("\n\r       Time Logged In: ", r.loggedIn, lineBlock);
  WriteLine("\n\r       Minutes Online: ", r.minutesOnline, lineBlock);
  WriteLine("\n\r  Time Left This Call: ", r.leftThisCall, lineBlock);
  WriteLine(r.monthly ? "\n\r Time Left This Month: " : "\n\r      Time Left Today: ",
            r.leftThisPeriod, lineBlock);
  const GisRecord* gis = lineBlock->Gis.get();
  SERCOLORWRITE("\n\r", gis != nullptr ? static_cast<int16_t>(gis->DefaultColour) : 0, lineBlock);
  return 1;
}
