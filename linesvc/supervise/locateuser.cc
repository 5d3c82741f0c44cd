// Finding the line on which a named caller is logged on. Other lines' blocks
// are read without a lock: a caller logging on or off meanwhile is simply
// found or not.
#include <cstring>

#include "line_words.h"
#include "linesvc.h"
#include "linesvc/supervise/supervise.h"

namespace {

using linesvc::supervise::BoundedLength;

constexpr int16_t kNotFound = -1;

// Stored names are lower case with a capital first letter: jOHN is John.
void NormaliseName(char* name) {
  for (char* p = name; *p; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  if (name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
}

// The name of the caller logged on at a line, or null when nobody is.
const char* LoggedOnName(const LineBlock* b, size_t* length) {
  if (lineword::CallState::Load(b) != kCallStateLoggedOn) return nullptr;
  const UserRecord* u = b->User.get();
  if (u == nullptr) return nullptr;
  *length = BoundedLength(u->UserName, sizeof u->UserName);
  return u->UserName;
}

bool Exactly(const char* stored, size_t stored_length, const char* name, size_t length) {
  return stored_length == length && memcmp(stored, name, length) == 0;
}

bool BeginsWith(const char* stored, size_t stored_length, const char* name, size_t length) {
  return stored_length >= length && memcmp(stored, name, length) == 0;
}

using Match = bool (*)(const char*, size_t, const char*, size_t);

// The first line, in line order, whose logged-on caller's name matches.
int16_t FindLine(const LineBlock* lines, const char* name, Match match) {
  const GisRecord* gis = lines->Gis.get();
  if (gis == nullptr) return kNotFound;
  const size_t length = strlen(name);
  for (int i = 0; i < gis->NumLines; ++i) {
    size_t stored_length = 0;
    if (const char* stored = LoggedOnName(&lines[i], &stored_length);
        stored != nullptr && match(stored, stored_length, name, length)) {
      return static_cast<int16_t>(i);
    }
  }
  return kNotFound;
}

}  // namespace

extern "C" {

int16_t USELOCATEUSER(char* name, LineBlock* lines) {
  if (name == nullptr || lines == nullptr) return kNotFound;
  NormaliseName(name);
  return FindLine(lines, name, Exactly);
}

int16_t USELOCATECLOSEST(char* name, LineBlock* lines) {
  if (name == nullptr || lines == nullptr) return kNotFound;
  NormaliseName(name);
  const int16_t exact = FindLine(lines, name, Exactly);
  return exact != kNotFound ? exact : FindLine(lines, name, BeginsWith);
}

}  // extern "C"
