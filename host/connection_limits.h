// Connections per caller address: at most so many at once and so many new
// ones a minute, so one address cannot take every line or keep the board
// busy answering it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "host/settings.h"

namespace host {

class ConnectionLimits {
 public:
  explicit ConnectionLimits(ConnectionPolicy policy) : policy_(policy) {}

  enum class Verdict { kAdmit, kTooMany, kTooOften };
  // Counts a new connection from the address when it is admitted; every
  // admitted connection is given back with Release when it closes.
  Verdict Admit(const std::string& address, int64_t now);
  void Release(const std::string& address);
  // Addresses with an entry (connections open or within the minute).
  size_t tracked();

 private:
  struct Address {
    int open = 0;
    std::deque<int64_t> recent;  // admission times within the last minute
  };

  const ConnectionPolicy policy_;
  std::mutex mutex_;
  std::map<std::string, Address> addresses_;
  size_t prune_above_ = 0;  // the table's size that makes Admit drop unused entries
};

}  // namespace host
