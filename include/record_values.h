// The named values of the shared records and of the results that cross
// source files: call states, CallFlags bits, page kinds, the colour numbers
// callers are sent, the line readers' and the page queue's results, and the
// rule that decides whether a caller gets colour. Each value is defined here
// once; records.h holds the layouts they are stored in.
#pragma once

#include <cstdint>

#include "records.h"

// ---- LineBlock::CallState ----
// 0 ends a call (the libraries write it: log-off, time limit, inactivity);
// 2 is a logged-on caller. 1 is the main program's own: a caller is on the
// line but has not logged on yet.
constexpr int16_t kCallStateNone = 0;
constexpr int16_t kCallStateConnected = 1;
constexpr int16_t kCallStateLoggedOn = 2;

// ---- LineBlock::CallFlags bits ----
constexpr uint16_t kCallFlagMarked = 0x02;          // who-is-online marks the caller with '!'
constexpr uint16_t kCallFlagAccountHasTime = 0x04;  // the call's limit ran out before the account's
constexpr uint16_t kCallFlagInChat = 0x08;          // in sysop chat: pages are refused

// ---- LineBlock::ListingMode ----
// 0 listed for everyone; kListingNever never listed; any other value listed
// for sysop-level viewers only.
constexpr int16_t kListingHidden = 1;
constexpr int16_t kListingNever = 2;

// ---- PageSlot::Kind ----
enum PageKind : int16_t {
  kPageFromSysop = 1,       // shown as a page from "SysOp"
  kPageFromSystem = 2,      // shown as a page
  kPageFromCaller = 3,      // counted in PagesTotal; subject to the forget set
  kMessageFromCaller = 4,   // bracketed message; subject to the forget set
  kNoticeLoggedOn = 5,      // a caller logged on
  kNoticeLoggedOff = 6,     // a caller logged off
  kNoticeShort = 7,         // bracketed notice
  kMessageFromSysop = 8,    // operator message
  kNoticeHighlighted = 9,   // bracketed notice with '{' '}' highlighting
};

// USEADDPAGE's results.
enum AddPageResult : int16_t {
  kPageQueued = 0,
  kPageRefused = 1,     // in chat, or all six slots busy
  kPageForgotten = 2,   // the target has the sender in its forget set
  kPageNoCaller = 3,    // no caller logged on at the target line
};

// ---- Results of the line readers (SERGETSTR, SERGETCMD, ...) ----
enum ReadResult : int16_t {
  kReadLost = -1,        // carrier lost or the call ended
  kReadIdle = -2,        // inactive too long
  kReadPageOrChat = -3,  // a page or a sysop chat took place
  kReadBreak = -4,       // input break
};

// ---- Colour numbers (TRMCOLOR and every colour-taking output) ----
// The low byte is an ANSI rendition; 64 added makes it bright.
constexpr int16_t kColourBright = 64;
constexpr int16_t kColourGreen = 32;
constexpr int16_t kColourMagenta = 35;
constexpr int16_t kColourCyan = 36;
constexpr int16_t kColourWhite = 37;
constexpr int16_t kColourBrightRed = 31 + kColourBright;      // 95
constexpr int16_t kColourBrightGreen = 32 + kColourBright;    // 96
constexpr int16_t kColourYellow = 33 + kColourBright;         // 97
constexpr int16_t kColourBrightBlue = 34 + kColourBright;     // 98
constexpr int16_t kColourBrightMagenta = 35 + kColourBright;  // 99
constexpr int16_t kColourBrightCyan = 36 + kColourBright;     // 100
constexpr int16_t kColourBrightWhite = 37 + kColourBright;    // 101

// ---- UserRecord ----
constexpr uint8_t kUserFlagNoBeep = 0x08;         // UserFlags: no bell in pages
constexpr uint8_t kUserFlagNoLineNumbers = 0x10;  // UserFlags: the editor shows no line numbers
constexpr uint8_t kSysopSecurity = 99;            // UserSecurity of the sysop level

// UserColor
constexpr uint8_t kUserColorNone = 0;  // plain text
constexpr uint8_t kUserColorAnsi = 1;  // ANSI colour and cursor control

// Colour is sent to a caller whose record asks for it (any non-zero
// UserColor; TRMCOLOR then decides whether a sequence goes out). A line
// without a user record gets none.
inline bool CallerWantsColour(const UserRecord* user) {
  return user != nullptr && user->UserColor != kUserColorNone;
}
inline bool CallerWantsColour(const LineBlock* block) {
  return CallerWantsColour(block->User.get());
}
