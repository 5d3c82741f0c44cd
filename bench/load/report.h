// The load benchmark's report: one figure a line, and the percentiles and
// counters the figures come from.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace load {

// The p-th percentile (0-100) of `values` (nearest rank); 0 when empty.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

template <class... Args>
void Figure(const char* name, const char* format, Args... args) {
  std::printf("%-44s ", name);
  std::printf(format, args...);
  std::printf("\n");
  std::fflush(stdout);
}

// Samples and counts gathered by many client threads.
class Tally {
 public:
  void Add(const std::string& what, int n = 1) {
    std::lock_guard lock(mutex_);
    counts_[what] += n;
  }
  void Sample(const std::string& what, double value) {
    std::lock_guard lock(mutex_);
    samples_[what].push_back(value);
  }
  long Count(const std::string& what) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(what);
    return it == counts_.end() ? 0 : it->second;
  }
  std::vector<double> Samples(const std::string& what) const {
    std::lock_guard lock(mutex_);
    auto it = samples_.find(what);
    return it == samples_.end() ? std::vector<double>{} : it->second;
  }
  // Counts whose name starts with `prefix` (the failures by step).
  std::map<std::string, long> CountsStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, long> out;
    for (const auto& [k, v] : counts_) {
      if (k.rfind(prefix, 0) == 0) out[k.substr(prefix.size())] = v;
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, long> counts_;
  std::map<std::string, std::vector<double>> samples_;
};

}  // namespace load
