/*
 * Tests the key-code helpers and the console key queue. Extended keys are coded as 256 plus a scan
 * code: function keys, with or without a modifier, cursor keys, Alt with a letter or digit, and
 * readings made from a character and scan-code pair. The console queue is process-wide: tests
 * clear it first, push codes and read them back in order, with no wait or with an endless wait
 * that another thread ends by pushing a key.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// F1 is 256 + 0x3B = 315; F11 and F12 are 389 and 390 rather than following F10's 324. Numbers
// outside 1 to 12 give -1.
TEST(KeyCodesTest, ExtendedKeysAre256PlusTheScanCode) {
  EXPECT_EQ(platform::FunctionKey(1), 315);
  EXPECT_EQ(platform::FunctionKey(10), 324);
  EXPECT_EQ(platform::FunctionKey(11), 389);
  EXPECT_EQ(platform::FunctionKey(12), 390);
  EXPECT_EQ(platform::FunctionKey(1, platform::KeyModifier::kShift), 256 + 0x54);
  EXPECT_EQ(platform::FunctionKey(10, platform::KeyModifier::kCtrl), 256 + 0x67);
  EXPECT_EQ(platform::FunctionKey(12, platform::KeyModifier::kAlt), 256 + 0x8C);
  EXPECT_EQ(platform::FunctionKey(0), -1);
  EXPECT_EQ(platform::FunctionKey(13), -1);
  EXPECT_EQ(platform::kKeyUp, 328);
  EXPECT_EQ(platform::kKeyLeft, 331);
  EXPECT_EQ(platform::kKeyRight, 333);
  EXPECT_EQ(platform::kKeyDown, 336);
  EXPECT_EQ(platform::kKeyHome, 327);
  EXPECT_EQ(platform::kKeyPgDn, 337);
  EXPECT_EQ(platform::kKeyDel, 339);
}

// Upper and lower case give the same code; a character with no key, such as '-' or a byte above
// 127, gives -1.
TEST(KeyCodesTest, AltKeysCarryTheKeysScanCodes) {
  EXPECT_EQ(platform::AltKey('w'), 273);
  EXPECT_EQ(platform::AltKey('W'), 273);
  EXPECT_EQ(platform::AltKey('c'), 302);
  EXPECT_EQ(platform::AltKey('a'), 286);
  EXPECT_EQ(platform::AltKey('q'), 272);
  EXPECT_EQ(platform::AltKey('z'), 256 + 0x2C);
  EXPECT_EQ(platform::AltKey('m'), 256 + 0x32);
  EXPECT_EQ(platform::AltKey('1'), 256 + 0x78);
  EXPECT_EQ(platform::AltKey('0'), 256 + 0x81);
  EXPECT_EQ(platform::AltKey('-'), -1);
  EXPECT_EQ(platform::AltKey(static_cast<char>(0xE9)), -1);
}

// A character of 0 or 224 marks an extended key, so the scan code decides: 224 with 0x48 gives 256
// + 0x48 = 328, the same as kKeyUp. Any other character, 0xE1 here, is returned as it is.
TEST(KeyCodesTest, CharacterAndScanCodeReadings) {
  EXPECT_EQ(platform::KeyFromCharScan('a', 0x1E), 'a');
  EXPECT_EQ(platform::KeyFromCharScan(13, 0x1C), 13);
  EXPECT_EQ(platform::KeyFromCharScan(0, 0x3B), 315);
  EXPECT_EQ(platform::KeyFromCharScan(224, 0x48), 328);  // grey cursor key
  EXPECT_EQ(platform::KeyFromCharScan(0xE1, 0), 0xE1);
}

// ConsoleKeyGet(0) returns -1 at once on an empty queue; ConsoleKeyGet(-1) waits for a key.
TEST(ConsoleKeyboardTest, QueueKeepsOrderAndReportsNone) {
  platform::ConsoleKeyClear();
  EXPECT_EQ(platform::ConsoleKeyGet(0), -1);
  platform::ConsoleKeyPush(315);
  platform::ConsoleKeyPush('x');
  EXPECT_EQ(platform::ConsoleKeysQueued(), 2);
  EXPECT_EQ(platform::ConsoleKeyGet(0), 315);
  EXPECT_EQ(platform::ConsoleKeyGet(-1), 'x');
  platform::ConsoleKeyPush(1);
  platform::ConsoleKeyClear();
  EXPECT_EQ(platform::ConsoleKeysQueued(), 0);
}

// The reader may already be blocked in ConsoleKeyGet(-1) when the push arrives, and the push must
// wake it.
TEST(ConsoleKeyboardTest, WaitingReaderGetsAKeyFromAnotherThread) {
  platform::ConsoleKeyClear();
  int16_t got = 0;
  std::thread reader([&got] { got = platform::ConsoleKeyGet(-1); });
  platform::ConsoleKeyPush(27);
  reader.join();
  EXPECT_EQ(got, 27);
}

}  // namespace
