// Tests the conversion of curses input into PC-style key codes, with extended keys as 256 plus the
// scan code. It also covers turning ESC-prefixed input into Alt keys, mapping PC attribute bytes
// to curses colour pairs with bold and blink, and TerminalConsole refusing to start without a
// terminal. NCURSES_WIDECHAR is defined before any header so curses.h declares its wide-character
// interface. Each TerminalInput is either a curses KEY_ code (is_key true) or a Unicode character.
#define NCURSES_WIDECHAR 1
#include "platform/terminal.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "platform/keyboard.h"

namespace {

using platform::TerminalInput;

TerminalInput Key(int k) { return {true, static_cast<uint32_t>(k)}; }
TerminalInput Char(uint32_t c) { return {false, c}; }

struct KeyCase {
  TerminalInput input;
  int16_t code;
};

TEST(TerminalKeysTest, KeysBecomeTheOldKeyCodes) {
  // F1-F10 are 256 plus 59-68 (315-324), while F11 and F12 are 389 and 390. A code of -1 means the
  // input yields no key. Characters outside ASCII go through code page 437, so é is 130 and ░ is
  // 176.
  const KeyCase cases[] = {
      {Key(KEY_F(1)), 315}, {Key(KEY_F(10)), 324}, {Key(KEY_F(11)), 389}, {Key(KEY_F(12)), 390},
      {Key(KEY_F(13)), 256 + 0x54},  // Shift-F1
      {Key(KEY_F(25)), 256 + 0x5E},  // Ctrl-F1
      {Key(KEY_F(49)), 256 + 0x68},  // Alt-F1
      {Key(KEY_HOME), 327}, {Key(KEY_UP), 328}, {Key(KEY_PPAGE), 329}, {Key(KEY_LEFT), 331},
      {Key(KEY_RIGHT), 333}, {Key(KEY_END), 335}, {Key(KEY_DOWN), 336}, {Key(KEY_NPAGE), 337},
      {Key(KEY_IC), 338}, {Key(KEY_DC), 339}, {Key(KEY_ENTER), 13}, {Key(KEY_BACKSPACE), 8},
      {Key(KEY_BTAB), 271}, {Key(KEY_MOUSE), -1}, {Key(KEY_RESIZE), platform::kTerminalResized},
      {Char('\r'), 13}, {Char('\n'), 13}, {Char(127), 8}, {Char(8), 8}, {Char('a'), 'a'},
      {Char('~'), '~'}, {Char(3), 3}, {Char(9), 9},
      {Char(U'é'), 130}, {Char(U'░'), 176}, {Char(U'ß'), 225},
      {Char(U'α'), -1},  // code page 437 byte 224 marks extended keys
      {Char(U'€'), -1},  // not in the code page
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(platform::KeyFromTerminal(c.input), c.code) << c.input.is_key << " " << c.input.value;
}

// Decodes a whole typed sequence as the terminal thread does.
std::vector<int16_t> Decode(std::deque<TerminalInput> inputs) {
  std::vector<int16_t> codes;
  // Supplies lookahead to DecodeTerminalInput; returning nullopt once the queue is empty is how a
  // lone ESC is told apart from an Alt prefix.
  auto next = [&inputs]() -> std::optional<TerminalInput> {
    if (inputs.empty()) return std::nullopt;
    TerminalInput in = inputs.front();
    inputs.pop_front();
    return in;
  };
  while (std::optional<TerminalInput> in = next()) {
    // A single input can produce up to two codes, such as an ESC followed by the key it could not
    // combine with.
    int16_t out[2];
    const int n = platform::DecodeTerminalInput(*in, next, out);
    codes.insert(codes.end(), out, out + n);
  }
  return codes;
}

TEST(TerminalKeysTest, EscapeWithALetterOrDigitIsAlt) {
  // Alt codes are 256 plus the letter's scan code (W is 0x11, giving 273); an uppercase letter
  // maps the same as its lowercase form (C gives 302).
  EXPECT_EQ(Decode({Char(27), Char('w')}), (std::vector<int16_t>{273}));
  EXPECT_EQ(Decode({Char(27), Char('C')}), (std::vector<int16_t>{302}));
  EXPECT_EQ(Decode({Char(27), Char('a')}), (std::vector<int16_t>{286}));
  EXPECT_EQ(Decode({Char(27), Char('q')}), (std::vector<int16_t>{272}));
  EXPECT_EQ(Decode({Char(27), Char('1')}), (std::vector<int16_t>{256 + 0x78}));
}

TEST(TerminalKeysTest, LoneEscapeAndEscapeBeforeOtherKeys) {
  EXPECT_EQ(Decode({Char(27)}), (std::vector<int16_t>{27}));
  EXPECT_EQ(Decode({Char(27), Char(27)}), (std::vector<int16_t>{27, 27}));
  EXPECT_EQ(Decode({Char(27), Key(KEY_UP)}), (std::vector<int16_t>{27, 328}));
  // '[' is not a letter or digit, so the ESC and both following characters pass through as plain
  // codes.
  EXPECT_EQ(Decode({Char(27), Char('['), Char('x')}), (std::vector<int16_t>{27, '[', 'x'}));
  EXPECT_EQ(Decode({Char('x'), Char(27), Char('\r')}), (std::vector<int16_t>{'x', 27, 13}));
  // The mouse event yields no code, but the ESC before it is still emitted on its own.
  EXPECT_EQ(Decode({Char(27), Key(KEY_MOUSE), Char('y')}), (std::vector<int16_t>{27, 'y'}));
}

TEST(TerminalColoursTest, PcColoursMapToCursesColours) {
  const int expected[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                           COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(platform::CursesColour(i), expected[i]);
}

TEST(TerminalColoursTest, AttributesBecomePairsBoldAndBlink) {
  struct Case {
    uint8_t attr;
    bool rich;
    short pair;
    bool bold, blink;
  };
  // The pair number is background * 16 + foreground in rich mode, and background * 8 + foreground
  // otherwise. Without rich colour, the bright bit becomes bold and the foreground keeps only 3
  // bits. Example: 0x1F plain gives background 1, foreground 7, pair 15, bold. The blink bit 0x80
  // is removed before the background is taken, so 0xCF uses background 4.
  const Case cases[] = {
      {0x1F, true, 16 + 15, false, false}, {0x1F, false, 8 + 7, true, false},
      {0x0B, true, 11, false, false},      {0x0B, false, 3, true, false},
      {0x00, true, 0, false, false},       {0x00, false, 0, false, false},
      {0xCF, true, 4 * 16 + 15, false, true}, {0xCF, false, 4 * 8 + 7, true, true},
      {0x74, false, 7 * 8 + 4, false, false}, {0x08, false, 0, true, false},
  };
  for (const Case& c : cases) {
    const platform::TerminalStyle s = platform::StyleOfAttribute(c.attr, c.rich);
    EXPECT_EQ(s.pair, c.pair) << int(c.attr) << " " << c.rich;
    EXPECT_EQ(s.bold, c.bold) << int(c.attr);
    EXPECT_EQ(s.blink, c.blink) << int(c.attr);
  }
}

TEST(TerminalConsoleTest, RefusesWhatIsNotATerminal) {
  // Test runs have no terminal on standard input (ctest gives none).
  if (isatty(0) && isatty(1)) GTEST_SKIP() << "running in a terminal";
  platform::ScreenState state{};
  platform::TerminalConsole console(&state);
  // A failed Start returns nonzero and leaves the console not running.
  EXPECT_NE(console.Start(), 0);
  EXPECT_FALSE(console.running());
}

}  // namespace
