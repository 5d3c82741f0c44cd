// The accounts logged on, by line: whether an account may log on on a
// second line, how long its other calls have run, and one lock for the
// read-modify-write of a user's record at log-off (two calls of one account
// must not overwrite each other's minutes).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace host {

class AccountsOnline {
 public:
  struct Claim {
    bool granted = false;
    int other_line = -1;         // a line the account is already on, or -1
    int64_t other_seconds = 0;   // time the account's other calls have run so far
  };
  // Notes the account as logged on on `line` since `now`. With
  // allow_twice false an account already on another line is refused.
  Claim Take(const std::string& account, int line, bool allow_twice, int64_t now);
  // The line's call is over (harmless when nothing was taken).
  void Give(int line);

  std::mutex& record_mutex() { return record_mutex_; }

 private:
  struct OnLine {
    std::string account;
    int64_t since = 0;
  };

  std::mutex mutex_;
  std::map<int, OnLine> lines_;
  std::mutex record_mutex_;
};

}  // namespace host
