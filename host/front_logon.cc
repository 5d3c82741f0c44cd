/*
 * Decides a log-on that arrives with a front's connection. The sign-up name returns at once, and a
 * locked name or address is refused before any lookup. Otherwise the typed name is looked up and
 * the password is checked against the stored hash, or against a decoy when the name is unknown.
 * Each success and failure is reported to the board's log-on guard. On a failure, the guard's
 * verdict sets the log lines, the wait, and whether the caller may try again.
 */
#include "host/front_logon.h"

#include <chrono>
#include <thread>

#include "host/account_logon.h"
#include "host/password.h"
#include "host/user_fields.h"
#include "platform/clock.h"
#include "recstore.h"

namespace host {
namespace {

std::string Minutes(int64_t seconds) {
  // Rounds up, so 61 seconds reads as "2 minutes", 60 as "1 minute" and 0 as "0 minutes".
  const int64_t minutes = (seconds + 59) / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The wait after a failure; false when the board stops meanwhile.
bool Wait(BoardServices& board, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Checks the board's stop flag every 100 ms, so a shutdown cuts the wait short within about that
  // time.
  while (std::chrono::steady_clock::now() < until) {
    if (board.stopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

FrontLogOn CheckFrontLogOn(BoardServices& board, const std::string& front, const std::string& typed,
                           std::string_view password, const std::string& address) {
  FrontLogOn result;
  result.name = NameForm(typed);
  if (!board.settings().signup_name.empty() && result.name == NameForm(board.settings().signup_name)) {
    result.outcome = FrontLogOn::Outcome::kSignUp;
    return result;
  }
  LogOnGuard& guard = board.logon_guard();
  const int64_t now = platform::Now();
  if (guard.AddressLockedFor(address, now) > 0 || guard.AccountLockedFor(result.name, now) > 0) {
    board.Log(front + " log-on as " + result.name + " from " + address + " refused: locked");
    result.outcome = FrontLogOn::Outcome::kRefused;
    return result;
  }
  UserRecord rec{};
  const bool found = !result.name.empty() &&
                     UDBFINDUSER(&rec, 0, result.name.c_str(), 0, board.user_db()) == 0 && !AccountGone(rec);
  // An unknown name costs a hash check all the same (see the session's log-on).
  const bool matches = VerifyPassword(password, found ? PasswordHashOf(rec) : DecoyHash());
  // The stored name must equal the name form exactly, and this test comes after the password check
  // so that both paths pay for one hash.
  if (found && result.name == rec.UserName && matches) {
    guard.RecordSuccess(result.name);
    result.outcome = FrontLogOn::Outcome::kAccount;
    return result;
  }
  const LogOnGuard::Verdict v = guard.RecordFailure(result.name, address, platform::Now());
  board.Log("Failed " + front + " log-on from " + address);
  const int64_t lock = guard.policy().lockout_seconds;
  if (v.account_locked) board.Log("Log-ons as " + result.name + " locked for " + Minutes(lock) + " (failed log-ons)");
  if (v.address_locked) board.Log("Address " + address + " locked for " + Minutes(lock) + " (failed log-ons)");
  // A zero or negative delay skips the wait. If the board stops during the wait, or either lock
  // was set, the outcome is kRefused instead of kWrong.
  const bool waited = v.delay_seconds <= 0 || Wait(board, v.delay_seconds);
  result.outcome = waited && !v.account_locked && !v.address_locked ? FrontLogOn::Outcome::kWrong
                                                                    : FrontLogOn::Outcome::kRefused;
  return result;
}

}  // namespace host
