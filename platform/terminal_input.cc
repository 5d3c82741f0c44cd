// Terminal keys to the console's key codes.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// Function keys as terminals report them: F1-F12 alone, then with Shift
// (F13-F24), Ctrl (F25-F36), Ctrl+Shift (F37-F48, taken as Ctrl) and Alt
// (F49-F60).
int16_t FromFunctionKey(int n) {
  if (n < 1 || n > 60) return -1;
  static constexpr KeyModifier kModifiers[] = {KeyModifier::kNone, KeyModifier::kShift, KeyModifier::kCtrl,
                                               KeyModifier::kCtrl, KeyModifier::kAlt};
  // For example n = 27 gives (26 % 12) + 1 = 3 with table entry 2, which is Ctrl-F3. n = 40 gives
  // F4 with entry 3, which is also Ctrl.
  return FunctionKey((n - 1) % 12 + 1, kModifiers[(n - 1) / 12]);
}

int16_t FromCursesKey(uint32_t key) {
  const int k = static_cast<int>(key);
  // ncurses defines KEY_F(n) as KEY_F0 + n, so the subtraction gives the function key number.
  if (k >= KEY_F(1) && k <= KEY_F(60)) return FromFunctionKey(k - KEY_F0);
  switch (k) {
    case KEY_UP: return kKeyUp;
    case KEY_DOWN: return kKeyDown;
    case KEY_LEFT: return kKeyLeft;
    case KEY_RIGHT: return kKeyRight;
    case KEY_HOME: case KEY_A1: case KEY_FIND: return kKeyHome;
    case KEY_END: case KEY_C1: case KEY_SELECT: return kKeyEnd;
    case KEY_PPAGE: case KEY_A3: return kKeyPgUp;
    case KEY_NPAGE: case KEY_C3: return kKeyPgDn;
    case KEY_IC: return kKeyIns;
    case KEY_DC: return kKeyDel;
    case KEY_B2: return kKeyCentre;
    case KEY_BTAB: return kKeyShiftTab;
    case KEY_ENTER: return kKeyEnter;
    case KEY_BACKSPACE: return kKeyBackspace;
    case KEY_RESIZE: return kTerminalResized;
    default: return -1;
  }
}

int16_t FromCharacter(uint32_t ch) {
  if (ch == '\r' || ch == '\n') return kKeyEnter;
  if (ch == 127 || ch == 8) return kKeyBackspace;
  if (ch == 0) return kKeyExtended + 3;  // Ctrl-@ (Ctrl-2 on the PC)
  // Non-ASCII input goes through its code page 437 byte. A result of 0 or less, or 224, yields -1,
  // and DecodeTerminalInput drops such keys.
  const int byte = ch < 128 ? static_cast<int>(ch) : UnicodeToCp437(static_cast<char32_t>(ch));
  if (byte <= 0 || byte == 224) return -1;
  return static_cast<int16_t>(byte);
}

bool IsEscape(const TerminalInput& in) { return !in.is_key && in.value == 27; }

}  // namespace

int16_t KeyFromTerminal(TerminalInput input) {
  return input.is_key ? FromCursesKey(input.value) : FromCharacter(input.value);
}

// Without a leading Escape, one key is decoded. With one, next() is asked once: nothing gives a
// lone Escape, an ASCII byte that AltKey maps gives that single Alt code, and anything else gives
// Escape plus that key's code.
int DecodeTerminalInput(TerminalInput first, const std::function<std::optional<TerminalInput>()>& next,
                        int16_t out[2]) {
  if (!IsEscape(first)) {
    const int16_t code = KeyFromTerminal(first);
    if (code == -1) return 0;
    out[0] = code;
    return 1;
  }
  out[0] = kKeyEscape;
  const std::optional<TerminalInput> after = next();
  if (!after) return 1;
  // AltKey returns -1 for bytes it has no Alt code for, and those fall through to the two-key
  // case.
  if (!after->is_key && after->value < 128) {
    const int16_t alt = AltKey(static_cast<char>(after->value));
    if (alt != -1) {
      out[0] = alt;
      return 1;
    }
  }
  // Escape and then some other key: both, as typed.
  const int16_t code = IsEscape(*after) ? kKeyEscape : KeyFromTerminal(*after);
  // The key after Escape has no code, so only the Escape is delivered.
  if (code == -1) return 1;
  out[1] = code;
  return 2;
}

}  // namespace platform
