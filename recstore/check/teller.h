// Tells the problems of one file, each kind at most a few times, then how
// many more of that kind there were.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "recstore/check/store_check.h"

namespace storecheck {

class Teller {
 public:
  static constexpr size_t kToldPerKind = 5;

  Teller(Findings* out, std::string file) : out_(out), file_(std::move(file)) {}
  ~Teller() {
    for (const auto& [kind, n] : counts_) {
      if (n > kToldPerKind) {
        out_->Add(file_, "... and " + std::to_string(n - kToldPerKind) + " more: " + kind);
      }
    }
  }
  void Tell(const std::string& kind, const std::string& what) {
    if (++counts_[kind] <= kToldPerKind) out_->Add(file_, what);
  }
  void Tell(const std::string& what) { Tell(what, what); }

 private:
  Findings* out_;
  std::string file_;
  std::map<std::string, size_t> counts_;
};

}  // namespace storecheck
