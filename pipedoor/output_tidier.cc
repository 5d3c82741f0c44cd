#include "pipedoor/output_tidier.h"

#include <cstdint>
#include <cstring>

namespace pipedoor {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// True when one of the 8 bytes of `w` is below 16: NUL, LF and CR are, the
// letters and punctuation of text are not.
bool HasControlBelow16(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  return ((w - 16 * kOnes) & ~w & kHighs) != 0;
}

// The length of the run from `from` that holds no NUL and no line end; text
// is looked at 8 bytes at a time.
size_t PlainRun(const char* buf, size_t from, size_t n) {
  size_t i = from;
  while (i + 8 <= n) {
    uint64_t w;
    memcpy(&w, buf + i, sizeof w);
    if (HasControlBelow16(w)) break;
    i += 8;
  }
  while (i < n && buf[i] != '\0' && !IsLineEnd(buf[i])) ++i;
  return i - from;
}

}  // namespace

size_t OutputTidier::Tidy(char* buf, size_t n) {
  size_t kept = 0;
  bool first = true;
  size_t i = 0;
  while (i < n) {
    // Plain text is kept as it is (moved only once a NUL was dropped).
    if (const size_t run = PlainRun(buf, i, n); run > 0) {
      if (kept != i) memmove(buf + kept, buf + i, run);
      kept += run;
      i += run;
      first = false;
      pair_open_ = false;
      continue;
    }
    const char c = buf[i++];
    if (c == '\0') continue;
    if (first) {
      first = false;
      // The second half of a pair whose first half ended the last piece.
      if (pair_open_) {
        pair_open_ = false;
        continue;
      }
    }
    buf[kept++] = c;
    // A line-end character opens a pair unless it closes one.
    pair_open_ = !pair_open_;
  }
  return kept;
}

}  // namespace pipedoor
