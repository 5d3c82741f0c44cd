#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437, EveryHighByteRoundTripsThroughUnicode) {
  for (int b = 128; b < 256; ++b) {
    EXPECT_EQ(platform::UnicodeToCp437(platform::Cp437Glyph(static_cast<uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(platform::UnicodeToCp437(U'A'), 'A');
  EXPECT_EQ(platform::UnicodeToCp437(0x20AC), -1);  // the euro sign has no PC form
  EXPECT_EQ(platform::Cp437Glyph(1), 0x263Au);
}

TEST(Cp437, MalformedUtf8BecomesQuestionMarks) {
  platform::Utf8ToCp437 decoder;
  std::string out;
  decoder.Feed("\x80" "a" "\xc3" "b" "\xff", &out);
  EXPECT_EQ(out, "?a?b?");
  // Overlong forms of CR, ESC and 'A', and of a box-drawing character, are
  // malformed too: they never reach the line as the character they spell.
  out.clear();
  decoder.Feed("\xc0\x8d" "\xe0\x80\x9b" "\xc1\x81" "\xf0\x82\x95\x90" "\xe2\x95\x90", &out);
  EXPECT_EQ(out, "????\xcd");
}

}  // namespace
