// The door's output as SERWRITE should see it, whatever pieces it is read
// in: line ends that a cut split in two are joined, NUL bytes removed.
#pragma once

#include <cstddef>

namespace pipedoor {

// SERWRITE takes two line-end characters in a row (CR LF, LF CR, CR CR,
// LF LF) as one line end. Fed piece by piece, the door's output gives the
// caller exactly what SERWRITE of the whole output would: when a piece ends
// with the first character of such a pair, a line-end character that opens
// the next piece is its second half and is dropped. NUL bytes, which would
// end SERWRITE's text early, are removed (they are no part of a pair).
class OutputTidier {
 public:
  // Tidies `n` bytes of `buf` in place; returns the new count.
  size_t Tidy(char* buf, size_t n);

 private:
  // The text kept so far ends with a line-end character that SERWRITE
  // takes as the first of a pair.
  bool pair_open_ = false;
};

}  // namespace pipedoor
