// /P: page another caller. Asks for the caller's name and a one-line
// message (both may come from stacked input) and queues the message on that
// caller's line as a page from this caller; the other caller sees it at
// their next prompt. The sender is told in one line how it went.
#include <cstdio>
#include <cstring>

#include "linesvc.h"
#include "nodelink.h"

namespace {

constexpr int16_t kNameMax = 12;
constexpr int16_t kMessageMax = 159;
constexpr int16_t kDiscardMax = 155;

// The call goes on: carrier present, time left and the call not ended.
bool CallGoesOn(LineBlock* b) { return SERCONNECTED(b) != 0 && USETM(b) != 0 && b->CallState != kCallStateNone; }

void Prompt(const char* text, LineBlock* b) {
  SERPROMPT(text, kColourBrightGreen, b);
  const GisRecord* gis = b->Gis.get();
  if (CallerWantsColour(b) && gis != nullptr)
    TRMCOLOR(static_cast<int16_t>(gis->DefaultColour), b);
}

// Asks until a name was taken; false when the call stopped going on.
bool AskName(char* name, LineBlock* b) {
  while (CallGoesOn(b)) {
    Prompt("\n\rUser to Page: ", b);
    if (SERGETCMD(name, kNameMax, b) >= 0) return CallGoesOn(b);
  }
  return false;
}

// Asks until a line was taken; false when the call stopped going on.
bool AskMessage(char* message, LineBlock* b) {
  while (CallGoesOn(b)) {
    Prompt("\n\rEnter Message: ", b);
    if (SERGETSTR(message, kMessageMax, b) >= 0) return CallGoesOn(b);
  }
  return false;
}

void TellNotFound(const char* name, LineBlock* b) {
  char text[64];
  snprintf(text, sizeof text, "\n\r{%s} is not currently logged in!\n\r", name);
  SERMULTICOLWRITE(text, '{', '}', kColourYellow, kColourBrightWhite, b);
  // A message typed on the same line must not be taken as the next command.
  if (b->CmdPending != 0) {
    char discarded[kDiscardMax + 1];
    SERGETSTR(discarded, kDiscardMax, b);
  }
}

void TellOutcome(int16_t result, int16_t target, LineBlock* lines, LineBlock* b) {
  const UserRecord* u = lines[target].User.get();
  // The name field is read only up to its end, even without a NUL.
  const int nameLength = u != nullptr ? static_cast<int>(strnlen(u->UserName, sizeof u->UserName)) : 0;
  const char* name = u != nullptr ? u->UserName : "";
  char text[128];
  switch (result) {
    case kPageQueued:
      // The second brace is never closed: the line number stays highlighted.
      snprintf(text, sizeof text, "\n\rPage sent to {%.*s} on line {%d\n\r", nameLength, name,
               static_cast<int>(target));
      break;
    case kPageRefused:
      snprintf(text, sizeof text,
               "\n\r{%.*s} can not receive pages right now, try again shortly\n\r", nameLength,
               name);
      break;
    case kPageForgotten:
      snprintf(text, sizeof text, "\n\r{%.*s} has chosen to forget you\n\r", nameLength, name);
      break;
    default:
      snprintf(text, sizeof text, "\n\rYour page could not be sent\n\r");
      break;
  }
  SERMULTICOLWRITE(text, '{', '}', kColourBrightWhite, kColourBrightMagenta, b);
}

}  // namespace

extern "C" int16_t GLOPAGEUSER(LineBlock* lines, LineBlock* lineBlock) {
  // A command word holds one character more than asked for, and a NUL.
  char name[kNameMax + 2] = {};
  if (!AskName(name, lineBlock)) return 1;

  const int16_t target = USELOCATECLOSEST(name, lines);
  if (target < 0) {
    TellNotFound(name, lineBlock);
    return 1;
  }

  char message[kMessageMax + 1] = {};
  if (!AskMessage(message, lineBlock)) return 1;
  if (message[0] == '\0') return 1;  // an empty message cancels the page

  const int16_t result = USEADDPAGE(message, target, kPageFromCaller, lineBlock, lines);
  TellOutcome(result, target, lines, lineBlock);
  return 1;
}
