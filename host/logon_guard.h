// Failed log-ons, counted per account and per caller address across calls:
// each failure costs a growing delay, and too many within the window lock
// the account or the address for a while. The lock expires, so a stranger
// cannot keep the real user out of an account for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/settings.h"

namespace host {

class LogOnGuard {
 public:
  explicit LogOnGuard(LogOnPolicy policy) : policy_(policy) {}

  // Seconds the account or the address is still locked; 0 when it may try.
  // An empty address (the console, a modem line) is never counted.
  int64_t AccountLockedFor(const std::string& account, int64_t now);
  int64_t AddressLockedFor(const std::string& address, int64_t now);

  struct Verdict {
    int delay_seconds = 0;   // to wait before the caller may try again
    bool account_locked = false;  // this failure locked the account
    bool address_locked = false;  // this failure locked the address
  };
  Verdict RecordFailure(const std::string& account, const std::string& address, int64_t now);
  // A good log-on forgets the account's failures (not the address's).
  void RecordSuccess(const std::string& account);

  const LogOnPolicy& policy() const { return policy_; }
  // Names and addresses with an entry (failures in the window or a lock).
  size_t tracked();

 private:
  struct Record {
    std::vector<int64_t> failures;  // times within the window, oldest first
    int64_t locked_until = 0;
  };
  struct Table {
    std::map<std::string, Record> entries;
    size_t prune_above = 4096;  // see kPruneAbove  // the size that makes Count drop entries no longer in use
  };

  static int64_t LockedFor(Table& table, const std::string& key, int64_t now);
  // Adds a failure; true when it reaches `limit` and locks the key.
  bool Count(Table& table, const std::string& key, int limit, int64_t now);
  int DelayAfter(size_t failures) const;
  void Prune(Table& table, int64_t now);

  const LogOnPolicy policy_;
  std::mutex mutex_;
  Table accounts_;
  Table addresses_;
};

}  // namespace host
