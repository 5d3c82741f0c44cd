#include "host/connection_limits.h"

#include <algorithm>

namespace host {
namespace {

constexpr int64_t kMinute = 60;
// Beyond this many addresses, those with nothing open and nothing recent are
// dropped, so a flood from many addresses cannot grow the table for good.
constexpr size_t kPruneAbove = 4096;

void ForgetBefore(std::deque<int64_t>* times, int64_t since) {
  while (!times->empty() && times->front() <= since) times->pop_front();
}

}  // namespace

ConnectionLimits::Verdict ConnectionLimits::Admit(const std::string& address, int64_t now) {
  std::lock_guard lock(mutex_);
  if (addresses_.size() > prune_above_) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
      ForgetBefore(&it->second.recent, now - kMinute);
      it = it->second.open == 0 && it->second.recent.empty() ? addresses_.erase(it) : std::next(it);
    }
    // What is still in use is not looked at again until the table doubles.
    prune_above_ = std::max(kPruneAbove, 2 * addresses_.size());
  }
  Address& a = addresses_[address];
  ForgetBefore(&a.recent, now - kMinute);
  Verdict v = Verdict::kAdmit;
  if (a.open >= policy_.at_once) {
    v = Verdict::kTooMany;
  } else if (static_cast<int>(a.recent.size()) >= policy_.per_minute) {
    v = Verdict::kTooOften;
  } else {
    ++a.open;
    a.recent.push_back(now);
  }
  // Addresses with nothing open and nothing recent are not kept.
  if (a.open == 0 && a.recent.empty()) addresses_.erase(address);
  return v;
}

void ConnectionLimits::Release(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = addresses_.find(address);
  if (it == addresses_.end()) return;
  if (it->second.open > 0) --it->second.open;
  if (it->second.open == 0 && it->second.recent.empty()) addresses_.erase(it);
}

size_t ConnectionLimits::tracked() {
  std::lock_guard lock(mutex_);
  return addresses_.size();
}

}  // namespace host
