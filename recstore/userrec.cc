// Keys built from names and numbers: name form, upper case, the user key and
// the big-endian number key.
#include "recstore/userrec.h"

#include <cstring>

#include "recstore/frame.h"

namespace recstore {

void ToNameForm(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<uint8_t>(bytes[i] + ('a' - 'A'));
  }
  if (n > 0 && bytes[0] >= 'a' && bytes[0] <= 'z') bytes[0] = static_cast<uint8_t>(bytes[0] - ('a' - 'A'));
}

void ToUpperAscii(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n && bytes[i] != '\0'; ++i) {
    if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<uint8_t>(bytes[i] - ('a' - 'A'));
  }
}

std::array<uint8_t, 8> UserKey(const char* name) {
  auto key = CopiedName<8>(name, 8);
  ToNameForm(key.data(), key.size());
  return key;
}

std::array<uint8_t, 8> NumberKey(int32_t number) {
  std::array<uint8_t, 8> key{};
  std::memcpy(key.data(), &number, 4);
  ReverseBytes(key.data(), 4);
  return key;
}

}  // namespace recstore
