/*
 * Tracks which account is on which line, under one mutex, so that second log-ons can be refused.
 */
#include "host/accounts_online.h"

namespace host {

AccountsOnline::Claim AccountsOnline::Take(const std::string& account, int line, bool allow_twice,
                                           int64_t now) {
  std::lock_guard lock(mutex_);
  Claim claim;
  for (const auto& [other, on] : lines_) {
    if (other == line || on.account != account) continue;
    if (claim.other_line < 0) claim.other_line = other;
    // The lines map is ordered, so other_line is the lowest other line; a start time later than
    // now adds 0 seconds.
    claim.other_seconds += now > on.since ? now - on.since : 0;
  }
  claim.granted = allow_twice || claim.other_line < 0;
  if (claim.granted) lines_[line] = OnLine{account, now};
  return claim;
}

void AccountsOnline::Give(int line) {
  std::lock_guard lock(mutex_);
  lines_.erase(line);
}

}  // namespace host
