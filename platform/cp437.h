// The PC character set (code page 437): glyphs for every byte, and UTF-8
// conversion both ways. Used by the console renderer and the telnet bridge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Unicode glyph of a CP437 byte as the PC screen shows it (bytes 1-31
// and 127 have picture glyphs; byte 0 shows as a blank).
char32_t Cp437Glyph(uint8_t byte);

// The CP437 byte for a code point, or -1 when the code page has none.
// Code points below 128 are themselves.
int UnicodeToCp437(char32_t code_point);

// Appends the UTF-8 form of a code point.
void AppendUtf8(char32_t code_point, std::string* out);

// CP437 text to UTF-8: bytes below 128 pass unchanged (control bytes stay
// controls), the rest become their glyphs.
void Cp437ToUtf8(std::string_view cp437, std::string* out);

// An incremental UTF-8 to CP437 decoder: input may arrive split anywhere.
// Characters without a CP437 form and malformed sequences become '?'.
class Utf8ToCp437 {
 public:
  void Feed(std::string_view utf8, std::string* out);

 private:
  char32_t pending_ = 0;
  int needed_ = 0;  // continuation bytes still expected
  char32_t minimum_ = 0;  // the lowest code point the sequence may carry
};

}  // namespace platform
