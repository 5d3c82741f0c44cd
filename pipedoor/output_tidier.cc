#include "pipedoor/output_tidier.h"

namespace pipedoor {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

size_t OutputTidier::Tidy(char* buf, size_t n) {
  size_t kept = 0;
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    const char c = buf[i];
    if (c == '\0') continue;
    if (first) {
      first = false;
      // The second half of a pair whose first half ended the last piece.
      if (pair_open_ && IsLineEnd(c)) {
        pair_open_ = false;
        continue;
      }
    }
    buf[kept++] = c;
    // A line-end character opens a pair unless it closes one.
    pair_open_ = IsLineEnd(c) && !pair_open_;
  }
  return kept;
}

}  // namespace pipedoor
