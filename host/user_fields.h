// What the host keeps in the user record's bytes that belong to the main
// program (160-999): the password hash, the day of the last call, and the
// last message read in each message area.
#pragma once

#include <cstdint>
#include <string>

#include "records.h"

namespace host {

constexpr size_t kPasswordHashOffset = 160;
constexpr size_t kPasswordHashSize = 128;
constexpr size_t kLastCallDayOffset = 288;   // int32: days since 1970 (local)
constexpr size_t kLastReadOffset = 300;      // int32 per message area
constexpr int kLastReadAreas = 32;

static_assert(kPasswordHashOffset + kPasswordHashSize <= kLastCallDayOffset);
static_assert(kLastReadOffset + 4 * kLastReadAreas <= 1000);

std::string PasswordHashOf(const UserRecord& u);
// False when the hash does not fit.
bool SetPasswordHash(UserRecord* u, const std::string& hash);

int32_t LastCallDay(const UserRecord& u);
void SetLastCallDay(UserRecord* u, int32_t day);

// The number (days since 1970-01-01) of the local calendar date at `time`,
// in the board's time zone: a day's allowance starts afresh at local midnight.
int32_t LocalDayNumber(int32_t time);
// True when two day numbers lie in the same calendar month.
bool SameMonth(int32_t day_a, int32_t day_b);

int32_t LastRead(const UserRecord& u, int area);  // 0 outside 1..kLastReadAreas
void SetLastRead(UserRecord* u, int area, int32_t number);

// A name in the stored form: first character upper case, all other letters
// lower case, at most 29 characters, blanks at either end removed.
std::string NameForm(const std::string& name);

}  // namespace host
