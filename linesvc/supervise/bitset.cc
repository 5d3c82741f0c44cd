// Single bits of a bit set: 16-bit little-endian words, bit n in word n / 16
// under mask 1 << (n % 16), which is bit n % 8 of byte n / 8. The set is
// addressed byte by byte because sets in records need not be word-aligned.
#include "linesvc.h"

namespace {

uint8_t* ByteOf(void* set, int16_t bit) { return static_cast<uint8_t*>(set) + bit / 8; }
uint8_t MaskOf(int16_t bit) { return static_cast<uint8_t>(1u << (bit % 8)); }

}  // namespace

extern "C" {

// A negative bit number lies before any set: it reads as 0 and changes nothing.
int16_t UURDBIT(int16_t bit, void* set) {
  if (bit < 0) return 0;
  return (*ByteOf(set, bit) & MaskOf(bit)) ? 1 : 0;
}

int16_t UU0BIT(int16_t bit, void* set) {
  if (bit >= 0) *ByteOf(set, bit) &= static_cast<uint8_t>(~MaskOf(bit));
  return bit;
}

int16_t UU1BIT(int16_t bit, void* set) {
  if (bit >= 0) *ByteOf(set, bit) |= MaskOf(bit);
  return bit;
}

}  // extern "C"
