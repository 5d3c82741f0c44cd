// The console keyboard: the key codes of the PC keyboard service and the
// queue of keys typed at the sysop's console of this process.
//
// A key code is a character 1-255 (224 excepted: on the PC it prefixes an
// extended key), or 256 + the keyboard scan code for an extended key
// (function and cursor keys, Alt combinations). The console owner's terminal
// (platform/terminal.h) or, without a terminal, the caller itself
// (headless) pushes keys; SCRGETKEY takes them.
#pragma once

#include <cstdint>

namespace platform {

constexpr int16_t kKeyBackspace = 8;
constexpr int16_t kKeyTab = 9;
constexpr int16_t kKeyEnter = 13;
constexpr int16_t kKeyEscape = 27;
constexpr int16_t kKeyExtended = 256;  // + scan code

constexpr int16_t kKeyShiftTab = kKeyExtended + 0x0F;
constexpr int16_t kKeyF1 = kKeyExtended + 0x3B;   // 315; F1-F10 are 315-324
constexpr int16_t kKeyF10 = kKeyExtended + 0x44;  // 324
constexpr int16_t kKeyHome = kKeyExtended + 0x47;   // 327
constexpr int16_t kKeyUp = kKeyExtended + 0x48;     // 328
constexpr int16_t kKeyPgUp = kKeyExtended + 0x49;   // 329
constexpr int16_t kKeyLeft = kKeyExtended + 0x4B;   // 331
constexpr int16_t kKeyCentre = kKeyExtended + 0x4C; // 332 (keypad 5)
constexpr int16_t kKeyRight = kKeyExtended + 0x4D;  // 333
constexpr int16_t kKeyEnd = kKeyExtended + 0x4F;    // 335
constexpr int16_t kKeyDown = kKeyExtended + 0x50;   // 336
constexpr int16_t kKeyPgDn = kKeyExtended + 0x51;   // 337
constexpr int16_t kKeyIns = kKeyExtended + 0x52;    // 338
constexpr int16_t kKeyDel = kKeyExtended + 0x53;    // 339
constexpr int16_t kKeyF11 = kKeyExtended + 0x85;    // 389
constexpr int16_t kKeyF12 = kKeyExtended + 0x86;    // 390

// Function key n (1-12) alone or with Shift, Ctrl or Alt; -1 outside 1-12.
enum class KeyModifier { kNone, kShift, kCtrl, kAlt };
int16_t FunctionKey(int n, KeyModifier modifier = KeyModifier::kNone);

// Alt with a letter (either case) or a digit: 256 + the key's scan code
// (Alt-Q 272, Alt-W 273, Alt-A 286, Alt-C 302); -1 for other characters.
int16_t AltKey(char ch);

// The key code of a keyboard service reading: the character and the scan
// code. A character of 0 or 224 marks an extended key.
int16_t KeyFromCharScan(uint8_t ch, uint8_t scan);

// The console keyboard queue of this process (thread-safe).
void ConsoleKeyPush(int16_t code);
// The next key; waits at most timeout_ms (-1 forever). -1 when none came.
int16_t ConsoleKeyGet(int32_t timeout_ms);
// Drops every queued key.
void ConsoleKeyClear();
// Number of keys waiting.
int ConsoleKeysQueued();

}  // namespace platform
