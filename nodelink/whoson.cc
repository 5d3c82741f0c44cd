// /W: who is online. Walks every line of the installation and lists the
// callers logged on there, as the viewer is allowed to see them: hidden
// lines only for the sysop's level, new users by name only for the sysop's
// level. Other lines are read without a lock; a row may show a caller who
// is just logging on or off. Nothing in shared memory is changed.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "line_words.h"
#include "linesvc.h"
#include "nodelink.h"

namespace {

constexpr size_t kRowBufferSize = 512;

// A fixed-size text field of a record: up to its first NUL, never past its end.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

bool IsSysopLevel(const UserRecord* u) { return u != nullptr && u->UserSecurity == kSysopSecurity; }

struct Viewer {
  LineBlock* block;
  bool sysop;
};

bool IsListed(const LineBlock& line, const Viewer& viewer) {
  if (line.ListingMode == kListingNever) return false;
  if (lineword::CallState::Load(&line) != kCallStateLoggedOn) return false;
  if (line.ListingMode != 0 && !viewer.sysop) return false;
  return !line.User.is_null();
}

bool IsNewUser(const UserRecord& u, const GisRecord& gis) {
  return static_cast<int>(u.UserSecurity) < static_cast<int>(gis.NewUserLevel);
}

char StatusLetter(int lineNo, const LineBlock& line, bool newUser, const Viewer& viewer) {
  if (line.ListingMode != 0) return 'i';
  if (line.CallFlags & kCallFlagMarked) return '!';
  // The forget set has one bit per possible line number.
  if (lineNo < kMaxLines && UURDBIT(static_cast<int16_t>(lineNo), viewer.block->ForgetSet) != 0)
    return 'f';
  if (newUser && viewer.sysop) return 'n';
  return ' ';
}

// City, a comma and a blank, then the caller's own location text when there
// is one, else the state. Only the first 22 characters are shown. When
// either part is empty the other stands alone, without a dangling comma.
void FormatCallingFrom(char (&from)[32], const UserRecord& u) {
  const std::string_view city = FieldText(u.UserCity);
  const std::string_view where =
      u.UserLocation[0] != '\0' ? FieldText(u.UserLocation) : FieldText(u.UserState);
  const char* comma = !city.empty() && !where.empty() ? ", " : "";
  snprintf(from, sizeof from, "%.*s%s%.*s", static_cast<int>(city.size()), city.data(), comma,
           static_cast<int>(where.size()), where.data());
}

void FormatRow(std::vector<char>& row, int lineNo, const LineBlock& line, const GisRecord& gis,
               const Viewer& viewer) {
  const UserRecord& u = *line.User.get();
  const bool newUser = IsNewUser(u, gis);
  if (newUser && !viewer.sysop) {
    snprintf(row.data(), row.size(), " %2d   -Newuser-\n\r", lineNo);
    return;
  }
  char logon[16] = {};
  TIMESTRING(logon, line.LogonTime, 1);
  char from[32];
  FormatCallingFrom(from, u);
  // The precisions keep every read inside its field.
  snprintf(row.data(), row.size(), " %2d   %-12.12s %c %-15.15s  %-22.22s  %3d %c  %s\n\r",
           lineNo, u.UserName, StatusLetter(lineNo, line, newUser, viewer), line.Location, from,
           static_cast<int>(u.UserAge), u.UserSex == 0 ? 'F' : 'M', logon);
}

void WriteHeader(LineBlock* b) {
  SERCOLORWRITE("\n\rUsers Online:\n\r", kColourBrightWhite, b);
  SERCOLORWRITE(
      "\n\rLine  User           Location         Calling From            Age S  Log on",
      kColourBrightGreen, b);
  SERCOLORWRITE("\n\r----  -------------  ---------------  ----------------------  --- -  -------\n\r",
                kColourBrightBlue, b);
  if (CallerWantsColour(b)) TRMCOLOR(kColourBrightWhite, b);
}

}  // namespace

extern "C" int16_t GLOUSERSON(LineBlock* lines, LineBlock* lineBlock) {
  std::vector<char> row;
  try {
    row.resize(kRowBufferSize);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const Viewer viewer{lineBlock, IsSysopLevel(lineBlock->User.get())};
  const GisRecord* gis = lineBlock->Gis.get();
  const int numLines = gis != nullptr ? gis->NumLines : 0;

  bool anyRow = false;
  for (int i = 0; i < numLines; ++i) {
    const LineBlock& line = lines[i];
    if (!IsListed(line, viewer)) continue;
    if (!anyRow) WriteHeader(lineBlock);
    anyRow = true;
    FormatRow(row, i, line, *gis, viewer);
    // A "no" at a More prompt does not cut the list short.
    SERWRITE(row.data(), lineBlock);
  }
  if (!anyRow)
    SERCOLORWRITE("\n\rSorry, there are no users logged in right now\n\r", kColourYellow, lineBlock);
  if (gis != nullptr && CallerWantsColour(lineBlock))
    TRMCOLOR(static_cast<int16_t>(gis->DefaultColour), lineBlock);
  return 1;
}
