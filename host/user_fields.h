// What the host keeps in the user record's bytes that belong to the main
// program (160-999): the password hash, the day of the last call, and the
// last message read in each message area: areas 1-32 have a place each, and
// areas numbered higher share a small table of (area, number) entries.
// Near the record's end (2020-2035) the account's standing and history: the
// sysop's flags (a new password due, locked, deleted), the number of calls,
// the time of the last call and the minutes used in all calls.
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
constexpr size_t kLastReadTableOffset = kLastReadOffset + 4 * kLastReadAreas;  // int32 area, int32 number
constexpr int kLastReadTableEntries = 71;
// The highest area number that has a last-read pointer.
constexpr int kLastReadMaxArea = 999;

// In the main program's bytes 32-99: the birth date the caller gave, as
// YYYYMMDD (0: not given); UserAge is worked out from it at every log-on.
constexpr size_t kBirthDateOffset = 32;
static_assert(kBirthDateOffset + 4 <= 100 && offsetof(UserRecord, UserAge) < kBirthDateOffset);
// Also there: the name as the caller typed it at sign-up (at most 29
// characters), shown wherever the board itself writes the caller's name.
constexpr size_t kTypedNameOffset = 36;
constexpr size_t kTypedNameSize = 30;
static_assert(kTypedNameOffset >= kBirthDateOffset + 4 && kTypedNameOffset + kTypedNameSize <= 100);
// 1996-2019: the caller's file transfers (host/transfer_counts.h).
constexpr size_t kAccountFlagsOffset = 2020;   // uint8: kAccount* bits
constexpr size_t kCallCountOffset = 2024;      // int32
constexpr size_t kLastCallTimeOffset = 2028;   // int32: seconds since 1970 UTC
constexpr size_t kMinutesUsedOffset = 2032;    // int32: every call's minutes added up

// The sysop's flags on an account.
constexpr uint8_t kAccountNewPassword = 0x01;  // the caller chooses a new password at the next log-on
constexpr uint8_t kAccountLocked = 0x02;       // log-ons are refused
constexpr uint8_t kAccountDeleted = 0x04;      // gone: unknown at log-on, its name free for a new sign-up

static_assert(kPasswordHashOffset + kPasswordHashSize <= kLastCallDayOffset);
static_assert(kMinutesUsedOffset + 4 <= sizeof(UserRecord));
static_assert(kLastReadTableOffset + 8 * kLastReadTableEntries <= 1000);

std::string PasswordHashOf(const UserRecord& u);
// False when the hash does not fit.
bool SetPasswordHash(UserRecord* u, const std::string& hash);

// The name as typed at sign-up when it is kept and still spells the stored
// name, else the stored name.
std::string DisplayName(const UserRecord& u);
void SetTypedName(UserRecord* u, const std::string& typed);

int32_t BirthDate(const UserRecord& u);
void SetBirthDate(UserRecord* u, int32_t yyyymmdd);
// "YYYY-MM-DD" (or YYYYMMDD) as YYYYMMDD when it is a real date of someone
// between 1 and 120 years old on `today` (days since 1970); 0 otherwise.
int32_t ParseBirthDate(const std::string& text, int32_t today);
// Whole years from a YYYYMMDD birth date to `today` (days since 1970).
int AgeOn(int32_t yyyymmdd, int32_t today);

int32_t LastCallDay(const UserRecord& u);
void SetLastCallDay(UserRecord* u, int32_t day);

// The number (days since 1970-01-01) of the local calendar date at `time`,
// in the board's time zone: a day's allowance starts afresh at local midnight.
int32_t LocalDayNumber(int32_t time);
// True when two day numbers lie in the same calendar month.
bool SameMonth(int32_t day_a, int32_t day_b);

// The last message read in `area`; 0 when none was read (or outside 1..999).
int32_t LastRead(const UserRecord& u, int area);
// False when it cannot be kept: an area outside 1..999, or a higher area
// when the table is full of other areas.
bool SetLastRead(UserRecord* u, int area, int32_t number);

uint8_t AccountFlags(const UserRecord& u);
void SetAccountFlags(UserRecord* u, uint8_t flags);
int32_t CallCount(const UserRecord& u);
int32_t LastCallTime(const UserRecord& u);
int32_t MinutesUsed(const UserRecord& u);
// A call starts at `now`: one more call, and its time is the last call's.
void NoteCallStarted(UserRecord* u, int32_t now);
// A call of `minutes` has ended.
void AddMinutesUsed(UserRecord* u, int32_t minutes);

// A name in the stored form: first character upper case, all other letters
// lower case, at most 29 characters, blanks at either end removed.
// A name as typed, without the blanks around it and cut to 29 characters.
std::string TrimmedName(const std::string& name);
std::string NameForm(const std::string& name);

}  // namespace host
