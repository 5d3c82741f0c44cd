#include "host/console.h"

#include <optional>
#include <string>
#include <thread>

#include "host/caller_where.h"

#include "line_words.h"
#include "linesvc.h"

namespace host {
namespace {

constexpr uint8_t kEscapeByte = 27;

// A console key as a byte for a line's local ring; 0 for keys without one.
uint8_t KeyByte(int16_t key) { return (key > 0 && key < 256) ? static_cast<uint8_t>(key) : 0; }

}  // namespace

constexpr size_t SysopConsole::KeysHelpLength() {
  size_t length = 0;
  for (const HotKey& k : kHotKeys) {
    if (k.help.empty()) continue;
    if (length > 0) length += 2;
    length += k.name.size() + 1 + k.help.size();
  }
  return length;
}

std::string SysopConsole::KeysHelp() {
  std::string text;
  for (const HotKey& k : kHotKeys) {
    if (k.help.empty()) continue;
    if (!text.empty()) text += "  ";
    text.append(k.name).append(" ").append(k.help);
  }
  return text;
}

void SysopConsole::Serve() {
  while (!board_.stopping()) {
    const int16_t key = platform::ConsoleKeyGet(-1);
    if (board_.stopping() || key < 0) break;
    for (const HotKey& k : kHotKeys) {
      if (k.key == key) {
        (this->*k.run)();
        break;
      }
    }
  }
}

void SysopConsole::Quit() { actions_.stop_board(); }

void SysopConsole::ShowKeys() {
  static_assert(KeysHelpLength() <= kPopupWidth, "the F1 popup holds every hot key on its line");
  SCRERRORMESSAGE(0, 10, " Keys ", KeysHelp().c_str());
  SCRREDRAW(1);
}

void SysopConsole::Watch() { ChooseAndWatch(false); }

void SysopConsole::Chat() { ChooseAndWatch(true); }

void SysopConsole::ChooseAndWatch(bool chat) {
  const int lines = board_.installation().lines();
  const int16_t line = SCRSELECTUSER2(0, 1, static_cast<int16_t>(lines - 1), chat ? " Chat With " : " Watch Line ");
  if (line > 0 && line < lines) {
    WatchLine(line, chat);
  } else {
    SCRREDRAW(1);
  }
}

// Keys typed while the sysop watches (or chats with) a line go to that line
// as the caller's own input, until Escape or Alt-W.
void SysopConsole::WatchLine(int line, bool chat) {
  install::Installation& inst = board_.installation();
  LineBlock* b = inst.Block(line);
  SCROFF();           // status updates are kept, not drawn over the caller's output
  SCRCLEAR(0x07, 1);  // the caller's output appears on a clean screen
  lineword::SysopWatch::Store(b, 1);
  std::optional<WhereScope> chatting;  // the caller's where while the sysop chats
  if (chat) {
    chatting.emplace(board_, b, kWhereSysopChat);
    lineword::ChatRequest::Store(b, 1);
    inst.Wake(line);
  }
  board_.Log(std::string(chat ? "Chat with" : "Watching") + " line " + std::to_string(line));
  while (!board_.stopping()) {
    const int16_t key = platform::ConsoleKeyGet(250);
    if (key == platform::kKeyEscape || key == kKeyAltW || key == kKeyAltQ) {
      if (key == kKeyAltQ) actions_.stop_board();
      break;
    }
    if (const uint8_t byte = KeyByte(key)) {
      const uint8_t bytes[1] = {byte};
      inst.PutLocal(line, bytes);
    }
  }
  lineword::SysopWatch::Store(b, 0);
  if (chat && lineword::ChatRequest::Load(b) != 0) {
    // The sysop has left: a request not yet taken up is withdrawn, and a
    // chat in progress gets the ESC that ends it (a prompt ignores it).
    lineword::ChatRequest::Store(b, 0);
    const uint8_t escape[1] = {kEscapeByte};
    inst.PutLocal(line, escape);
  }
  SCRON();
  SCRREDRAW(1);
}

// The sysop's own call on the console line: output on the screen, keys from
// the console, until the call ends.
void SysopConsole::CallLocally() {
  if (actions_.console_line_busy()) return;
  SCROFF();
  SCRCLEAR(0x07, 1);  // before the call's first output
  actions_.start_local_call();
  while (!board_.stopping() && !actions_.local_call_over()) {
    const int16_t key = platform::ConsoleKeyGet(250);
    if (key == kKeyAltQ) {
      actions_.stop_board();
      break;
    }
    if (const uint8_t byte = KeyByte(key)) {
      const uint8_t bytes[1] = {byte};
      board_.installation().PutLocal(0, bytes);
    }
  }
  SCRON();
  SCRREDRAW(1);
}

}  // namespace host
