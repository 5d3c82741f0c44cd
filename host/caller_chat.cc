// The chat and watch commands, on the thread of the caller's own line: the
// request and the wait for its answer, the chat itself, and the watch.
// Who is linked to whom lives in CallerLinks.
#include "host/caller_chat.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "host/caller_links.h"
#include "host/caller_prompts.h"
#include "host/caller_where.h"
#include "host/shared_words.h"
#include "line_words.h"
#include "linesvc.h"
#include "platform/clock.h"

namespace host {
namespace {

constexpr int16_t kEscape = 27;
constexpr int16_t kEnter = 13;
constexpr int16_t kBackspace = 8;
constexpr int16_t kDelete = 127;
// How long a request waits for its answer.
constexpr int32_t kAnswerSeconds = 120;

CallerLinks& Links() { return CallerLinks::Get(); }

bool Alive(LineBlock* b) { return SERCONNECTED(b) != 0 && LoadCallState(b) != kCallStateNone; }

void Say(LineBlock* b, const std::string& text, int16_t colour) { SERCOLORWRITE(text.c_str(), colour, b); }

std::string NameOn(const LineBlock* b) {
  const UserRecord* u = b->User.get();
  return u != nullptr ? std::string(u->UserName) : std::string();
}

// A key the caller types into a chat: printable ASCII and the PC
// character set's letters (the bridge turns UTF-8 into them).
bool Printable(int16_t c) { return (c >= 32 && c < 127) || (c >= 128 && c < 255); }

bool IsQuitLine(std::string typed) {
  for (char& c : typed) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return typed == "/quit" || typed == "/q";
}

// The line was woken without a key: pages are shown to this caller alone
// (the link is lifted meanwhile) and the call's time is looked at. False
// when the call is over.
bool LookAround(LineBlock* b) {
  if (!Alive(b)) return false;
  const LinkHold alone(b);
  if (PagesPending(b)) USEDISPLAYPAGE(b);
  return USETM(b) != 0;
}

// ---- The chat ----

enum class ChatEnd { kMine, kTheirs };

// Keys until one side ends the chat. Each side echoes its own keys; the
// link copies the echo to the other side.
ChatEnd ChatKeys(LineBlock* b) {
  std::string typed;  // the line typed so far, for /quit
  for (;;) {
    if (Links().Of(b).ended) return ChatEnd::kTheirs;
    const int16_t c = SERREADC(b);
    if (c <= 0) {
      if (!LookAround(b)) return ChatEnd::kMine;
      continue;
    }
    if (c == kEscape) return ChatEnd::kMine;
    if (c == kEnter) {
      OUTPUTALL("\r\n", 2, b);
      if (IsQuitLine(typed)) return ChatEnd::kMine;
      typed.clear();
    } else if (c == kBackspace || c == kDelete) {
      if (typed.empty()) continue;
      typed.pop_back();
      OUTPUTALL("\b \b", 3, b);
    } else if (Printable(c)) {
      typed.push_back(static_cast<char>(c));
      SERWRITECE(c, b);
    }
  }
}

void RunChat(BoardServices& board, const CallerLine& line) {
  LineBlock* b = line.block;
  const CallerLinks::State chat = Links().Of(b);
  const WhereScope where(board, b, "Chat with " + chat.other_name);
  board.Log("Line " + std::to_string(line.number) + " chats with line " + std::to_string(chat.other->LineNo));
  const int16_t more = lineword::MoreEnabled::Load(b);
  lineword::MoreEnabled::Store(b, 0);  // no More prompt in the middle of a chat
  Say(b, "\n\rYou are chatting with " + chat.other_name +
             ". Press Esc, or type /quit on a line of its own, to end the chat.\n\r\n\r",
      kColourBrightCyan);
  if (b->User->UserColor != 0) TRMCOLOR(kColourBrightGreen, b);
  Links().Begin(b);
  if (ChatKeys(b) == ChatEnd::kMine) {
    Links().End(b);
    if (Alive(b)) Say(b, "\n\rChat ended.\n\r", kColourBrightCyan);
  } else {
    Links().Forget(b);
    Say(b, "\n\r" + chat.other_name + " has left the chat.\n\r", kColourBrightCyan);
  }
  lineword::MoreEnabled::Store(b, more);
  b->PageLines = 0;
}

// ---- Asking for a chat ----

// The answer to a refused request, as the page command words it.
std::string Refusal(int16_t result, const std::string& name) {
  switch (result) {
    case kPageRefused: return name + " cannot take a chat request right now, try again shortly.";
    case kPageForgotten: return name + " has chosen to forget you.";
    default: return name + " is not on line now.";
  }
}

// Waits for the answer to a request; true when it was taken up.
bool AwaitAnswer(LineBlock* b, const std::string& name) {
  Say(b, "Waiting for " + name + " to answer. Press Esc to give up.\n\r", kColourBrightCyan);
  const int32_t until = platform::Now() + kAnswerSeconds;
  for (;;) {
    const CallerLinks::State state = Links().Of(b);
    if (state.role == CallerLinks::Role::kChatting) return true;
    if (state.ended) {
      Links().Forget(b);
      Say(b, name + " has left.\n\r", kColourBrightRed);
      return false;
    }
    if (platform::Now() > until) {
      if (!Links().Withdraw(b)) continue;  // taken up (or ended) just now
      Say(b, name + " did not answer.\n\r", kColourBrightRed);
      return false;
    }
    const int16_t c = SERREADC(b);
    if (c == kEscape) {
      if (!Links().Withdraw(b)) continue;
      Say(b, "You have given up waiting for " + name + ".\n\r", kColourBrightCyan);
      return false;
    }
    if (c <= 0 && !LookAround(b)) {
      Links().End(b);
      return false;
    }
  }
}

// Asks another caller, by name, and waits for the answer.
void AskForChat(BoardServices& board, const CallerLine& line) {
  LineBlock* b = line.block;
  CallerPrompts io(b);
  std::string who;
  if (!io.Line("\n\rChat with whom (Enter for nobody)? ", &who, 29) || who.empty()) return;
  char name[32];
  snprintf(name, sizeof name, "%s", who.c_str());
  LineBlock* lines = board.installation().Block(0);
  const int16_t n = USELOCATECLOSEST(name, lines);
  if (n < 0) {
    Say(b, std::string(name) + " is not on line now.\n\r", kColourBrightRed);
    return;
  }
  if (n == line.number) {
    Say(b, "That is you.\n\r", kColourBrightRed);
    return;
  }
  LineBlock* target = board.installation().Block(n);
  const std::string target_name = NameOn(target);
  if (!Links().Ask(b, target, target_name)) {
    Say(b, target_name + " is busy right now (in a chat, or watched).\n\r", kColourBrightRed);
    return;
  }
  char text[] = " asks you to chat: type C at the main menu to chat.";
  const int16_t result = USEADDPAGE(text, n, kMessageFromCaller, b, lines);
  if (result != kPageQueued) {
    Links().End(b);
    Say(b, Refusal(result, target_name) + "\n\r", kColourBrightRed);
    return;
  }
  if (AwaitAnswer(b, target_name)) RunChat(board, line);
}

// ---- Watching a line ----

enum class WatchEnd { kMine, kTheirs };

WatchEnd WatchKeys(LineBlock* b) {
  for (;;) {
    if (Links().Of(b).ended) return WatchEnd::kTheirs;
    const int16_t c = SERREADC(b);
    if (c == kEscape || c == 'q' || c == 'Q') return WatchEnd::kMine;
    if (c <= 0 && !LookAround(b)) return WatchEnd::kMine;
  }
}

// The line to watch, or -1 (the caller has been told why).
int ChooseLine(BoardServices& board, const CallerLine& line) {
  const int count = board.installation().lines();
  CallerPrompts io(line.block);
  std::string answer;
  const std::string prompt = "\n\rWatch which line (0 to " + std::to_string(count - 1) + ", Enter for none)? ";
  if (!io.Word(prompt.c_str(), &answer, 5) || answer.empty()) return -1;
  const int32_t n = NumberIn(answer, -1);
  if (n < 0 || n >= count) {
    Say(line.block, "There is no such line.\n\r", kColourBrightRed);
    return -1;
  }
  if (n == line.number) {
    Say(line.block, "That is your own line.\n\r", kColourBrightRed);
    return -1;
  }
  if (LoadCallState(board.installation().Block(n)) != kCallStateLoggedOn) {
    Say(line.block, "Nobody is logged on at line " + std::to_string(n) + ".\n\r", kColourBrightRed);
    return -1;
  }
  return n;
}

}  // namespace

void ChatCommand(BoardServices& board, const CallerLine& line) {
  LineBlock* b = line.block;
  if (const auto asker = Links().AskedBy(b, NameOn(b))) {
    if (Links().Accept(asker->other, b, NameOn(b))) {
      RunChat(board, line);
      return;
    }
    Say(b, "\n\r" + NameOn(asker->other) + " has given up waiting.\n\r", kColourBrightRed);
  }
  AskForChat(board, line);
}

void WatchCommand(BoardServices& board, const CallerLine& line) {
  LineBlock* b = line.block;
  if (line.number != 0 && line.user->UserSecurity < board.settings().sysop_security) {
    Say(b, "\n\rWatching another line takes sysop security.\n\r", kColourBrightRed);
    return;
  }
  const int n = ChooseLine(board, line);
  if (n < 0) return;
  LineBlock* watched = board.installation().Block(n);
  const std::string name = NameOn(watched);
  if (!Links().Watch(b, watched, name)) {
    Say(b, "Line " + std::to_string(n) + " is busy (in a chat, or watched).\n\r", kColourBrightRed);
    return;
  }
  board.Log("Line " + std::to_string(line.number) + " watches line " + std::to_string(n));
  Say(b, "\n\rWatching line " + std::to_string(n) + " (" + name + "). Press Esc or Q to stop.\n\r\n\r",
      kColourBrightCyan);
  if (WatchKeys(b) == WatchEnd::kMine) {
    Links().End(b);
    if (Alive(b)) Say(b, "\n\rStopped watching line " + std::to_string(n) + ".\n\r", kColourBrightCyan);
  } else {
    Links().Forget(b);
    const std::string why = LoadCallState(watched) == kCallStateLoggedOn ? "Line " + std::to_string(n) +
                                                                               " went into a chat: the watch has ended."
                                                                         : "The call on line " + std::to_string(n) +
                                                                               " has ended.";
    Say(b, "\n\r" + why + "\n\r", kColourBrightCyan);
  }
  b->PageLines = 0;
}

void EndCallerLinks(LineBlock* block) { Links().End(block); }

}  // namespace host
