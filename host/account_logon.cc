/*
 * Applies the sysop's account flags at log-on: deleted and locked accounts are reported from the
 * flags alone, while a password reset makes the caller type a new password twice. The new password
 * is hashed and written to the stored record under the accounts' record lock, and only then copied
 * into the caller's in-memory record.
 */
#include "host/account_logon.h"

#include <cstring>
#include <mutex>
#include <string>

#include "host/password.h"
#include "host/user_fields.h"
#include "recstore.h"
#include "record_values.h"

namespace host {
namespace {

// Each too-short or mismatched entry uses one of these rounds; after the last one the caller gets
// an empty result.
constexpr int kAttempts = 3;

// Asks twice; the password, or empty when the caller never gave a good one.
std::string AskNewPassword(CallerPrompts& io, size_t min_length) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string password, again;
    if (!io.Secret(("New password (at least " + std::to_string(min_length) + " characters): ").c_str(), &password)) {
      return {};
    }
    if (password.size() < min_length) {
      io.Colour("Too short.\n\r", kColourBrightRed);
      continue;
    }
    if (!io.Secret("Type it again: ", &again)) return {};
    const bool same = again == password;
    // The second copy is wiped either way; the first is wiped only on a mismatch, because on a
    // match it is returned.
    explicit_bzero(again.data(), again.size());
    if (same) return password;
    explicit_bzero(password.data(), password.size());
    io.Colour("The two do not match.\n\r", kColourBrightRed);
  }
  return {};
}

}  // namespace

bool AccountGone(const UserRecord& rec) { return (AccountFlags(rec) & kAccountDeleted) != 0; }

bool RefusedAsLocked(CallerPrompts& io, const UserRecord& rec) {
  if ((AccountFlags(rec) & kAccountLocked) == 0) return false;
  io.Colour("\n\rThis account is locked. Please contact the sysop.\n\r", kColourBrightRed);
  return true;
}

bool NewPasswordIfDue(BoardServices& board, CallerPrompts& io, UserRecord* rec, size_t min_length) {
  if ((AccountFlags(*rec) & kAccountNewPassword) == 0) return true;
  io.Colour("\n\rThe sysop asks you to choose a new password.\n\r", kColourBrightCyan);
  std::string password = AskNewPassword(io, min_length);
  // With min_length 0, an empty password typed twice also lands here and counts as no password.
  if (password.empty()) return false;
  const std::string hash = HashPassword(password);
  explicit_bzero(password.data(), password.size());
  // The lock is held from the lookup to the update, so another call of the same account cannot
  // write the record in between.
  std::lock_guard lock(board.accounts().record_mutex());
  UserRecord stored{};
  // The record is read again by name, so fields changed in the store since log-on are kept and
  // only the hash and the flag change.
  if (hash.empty() || UDBFINDUSER(&stored, 0, rec->UserName, 0, board.user_db()) != 0 ||
      !SetPasswordHash(&stored, hash)) {
    io.Colour("Sorry, your new password could not be stored.\n\r", kColourBrightRed);
    return false;
  }
  SetAccountFlags(&stored, static_cast<uint8_t>(AccountFlags(stored) & ~kAccountNewPassword));
  if (UDBUPDATEUSER(&stored, board.user_db()) != 0) {
    io.Colour("Sorry, your new password could not be stored.\n\r", kColourBrightRed);
    return false;
  }
  // The caller's copy changes only after the store accepted the update, so the two never disagree
  // on a failure.
  SetPasswordHash(rec, hash);
  SetAccountFlags(rec, AccountFlags(stored));
  io.Colour("Your new password is stored.\n\r", kColourBrightGreen);
  board.Log(std::string(rec->UserName) + " chose a new password");
  return true;
}

}  // namespace host
