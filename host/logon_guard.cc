/*
 * Counts failed log-ons in two tables, one per account and one per caller address, under one
 * mutex. RecordFailure counts in both, locks a key that reaches its limit within the window, and
 * picks a doubling delay from the larger count, while the Locked queries report how long a lock
 * still has to run. A table prunes itself once it outgrows a limit that then doubles with what
 * remains.
 */
#include "host/logon_guard.h"

#include <algorithm>

namespace host {
namespace {

// Beyond this many names or addresses a table drops the entries that no
// longer count, so a flood of made-up names cannot grow it without end.
constexpr size_t kPruneAbove = 4096;

}  // namespace

int64_t LogOnGuard::LockedFor(Table& table, const std::string& key, int64_t now) {
  auto it = table.entries.find(key);
  if (it == table.entries.end()) return 0;
  // An unknown key or an expired lock gives 0, never a negative time.
  return std::max<int64_t>(0, it->second.locked_until - now);
}

int64_t LogOnGuard::AccountLockedFor(const std::string& account, int64_t now) {
  std::lock_guard lock(mutex_);
  return LockedFor(accounts_, account, now);
}

int64_t LogOnGuard::AddressLockedFor(const std::string& address, int64_t now) {
  if (address.empty()) return 0;
  std::lock_guard lock(mutex_);
  return LockedFor(addresses_, address, now);
}

bool LogOnGuard::Count(Table& table, const std::string& key, int limit, int64_t now) {
  if (table.entries.size() > table.prune_above) Prune(table, now);
  Record& r = table.entries[key];
  // Failures at or before now minus the window no longer count: with a 60-second window at now
  // 100, one at 40 is dropped and one at 41 kept.
  const int64_t since = now - policy_.window_seconds;
  std::erase_if(r.failures, [since](int64_t t) { return t <= since; });
  r.failures.push_back(now);
  // A key already locked keeps its first expiry, and failures during a lock are added but neither
  // lock it again nor extend it.
  if (static_cast<int>(r.failures.size()) < limit || r.locked_until > now) return false;
  r.locked_until = now + policy_.lockout_seconds;
  r.failures.clear();  // after the lock, counting starts again
  return true;
}

int LogOnGuard::DelayAfter(size_t failures) const {
  if (failures == 0 || policy_.delay_seconds <= 0) return 0;
  int64_t delay = policy_.delay_seconds;
  // Doubles once per failure after the first and stops at the cap: base 2, cap 30 gives 2, 4, 8,
  // 16, then 30.
  for (size_t i = 1; i < failures && delay < policy_.max_delay_seconds; ++i) delay *= 2;
  return static_cast<int>(std::min<int64_t>(delay, policy_.max_delay_seconds));
}

// Entries still in use are not looked at again until the table doubles.
void LogOnGuard::Prune(Table& table, int64_t now) {
  const int64_t since = now - policy_.window_seconds;
  std::erase_if(table.entries, [now, since](const auto& entry) {
    const Record& r = entry.second;
    return r.locked_until <= now && (r.failures.empty() || r.failures.back() <= since);
  });
  table.prune_above = std::max(kPruneAbove, 2 * table.entries.size());
}

LogOnGuard::Verdict LogOnGuard::RecordFailure(const std::string& account, const std::string& address,
                                              int64_t now) {
  std::lock_guard lock(mutex_);
  Verdict v;
  v.account_locked = Count(accounts_, account, policy_.per_account, now);
  // A lock has just cleared the failures, so the delay is reckoned from the limit instead.
  size_t failures = v.account_locked ? policy_.per_account : accounts_.entries[account].failures.size();
  if (!address.empty()) {
    v.address_locked = Count(addresses_, address, policy_.per_address, now);
    const size_t from_address = v.address_locked ? policy_.per_address : addresses_.entries[address].failures.size();
    failures = std::max(failures, from_address);
  }
  v.delay_seconds = DelayAfter(failures);
  return v;
}

size_t LogOnGuard::tracked() {
  std::lock_guard lock(mutex_);
  return accounts_.entries.size() + addresses_.entries.size();
}

void LogOnGuard::RecordSuccess(const std::string& account) {
  std::lock_guard lock(mutex_);
  accounts_.entries.erase(account);
}

}  // namespace host
