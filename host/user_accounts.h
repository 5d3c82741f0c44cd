// The sysop's work on the user database: finding an account, changing its
// level, allowances and standing (a new password due, locked, deleted), and
// listing accounts by name or by last call through an auxiliary index. A
// change to an account whose caller is on line is made in the line's record
// in the shared user segment too, so it takes effect in the call at once
// (and the call's own write at log-off keeps it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/services.h"
#include "records.h"

namespace host {

// An account's stored record; nothing for an unknown or deleted name.
std::optional<UserRecord> FindAccount(BoardServices& board, const std::string& name);

// The line on which the account is logged on, or -1.
int LineOfAccount(BoardServices& board, const std::string& stored_name);

// What the sysop changes; fields left empty stay as they are.
struct AccountChange {
  std::optional<uint8_t> level;
  std::optional<uint16_t> day_minutes;
  std::optional<uint16_t> month_minutes;
  uint8_t set_flags = 0;    // kAccount* bits (host/user_fields.h)
  uint8_t clear_flags = 0;
};

// Applies `change` to the stored record and, when the caller is on line, to
// the line's record; false with *error set when it could not be stored.
bool ChangeAccount(BoardServices& board, const std::string& name, const AccountChange& change,
                   std::string* error);

enum class AccountOrder { kByName, kByLastCall };
// Every account that is not deleted, by name (A first) or by last call
// (the latest first).
std::vector<UserRecord> ListAccounts(BoardServices& board, AccountOrder order);

// "2025-03-05 14:07" in the board's zone; "never" for 0.
std::string LocalTimeText(int32_t time);

}  // namespace host
