// Keys built from names: the user key (name form, 8 bytes), the message name
// key (name form, 8 bytes of 12) and the file name key (upper case, 14 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace recstore {

// First 8 characters of `name`, NUL-padded, first letter upper case and the
// other letters lower case.
std::array<uint8_t, 8> UserKey(const char* name);

// At most `max_chars` characters of `name` in a zeroed buffer of N bytes.
template <size_t N>
std::array<uint8_t, N> CopiedName(const char* name, size_t max_chars) {
  std::array<uint8_t, N> key{};
  for (size_t i = 0; name != nullptr && i < max_chars && i < N && name[i] != '\0'; ++i) {
    key[i] = static_cast<uint8_t>(name[i]);
  }
  return key;
}

// Name form in place: letters A-Z to lower case, then a first letter a-z to
// upper case.
void ToNameForm(uint8_t* bytes, size_t n);
// Letters a-z to upper case, up to the first NUL or n bytes.
void ToUpperAscii(uint8_t* bytes, size_t n);

// A 32-bit number as an 8-byte key: big-endian, then four zero bytes.
std::array<uint8_t, 8> NumberKey(int32_t number);

}  // namespace recstore
