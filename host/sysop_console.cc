// The sysop's side of the board, in the process that owns the console: hot
// keys on the status screen to watch a line, chat with its caller, log on
// locally on the console line, and quit.
#include <string>
#include <thread>

#include "host/board.h"
#include "host/session.h"
#include "linesvc.h"
#include "platform/keyboard.h"

namespace host {
namespace {

constexpr int16_t kKeyAltW = platform::kKeyExtended + 0x11;
constexpr int16_t kKeyAltC = platform::kKeyExtended + 0x2E;
constexpr int16_t kKeyAltA = platform::kKeyExtended + 0x1E;
constexpr int16_t kKeyAltQ = platform::kKeyExtended + 0x10;
// One line of the key popup (its box holds at most 74 characters).
constexpr char kHelp[] = "Alt-W watch a line  Alt-C chat  Alt-A log on locally  Alt-Q quit";
static_assert(sizeof kHelp - 1 <= 74);
constexpr uint8_t kEscapeByte = 27;

// A console key as a byte for a line's local ring; 0 for keys without one.
uint8_t KeyByte(int16_t key) { return (key > 0 && key < 256) ? static_cast<uint8_t>(key) : 0; }

}  // namespace

// Keys typed while the sysop watches (or chats with) a line go to that line
// as the caller's own input, until Escape or Alt-W.
void Board::WatchLine(int line, bool chat) {
  LineBlock* b = inst_.Block(line);
  SCROFF();           // status updates are kept, not drawn over the caller's output
  SCRCLEAR(0x07, 1);  // the caller's output appears on a clean screen
  b->SysopWatch = 1;
  if (chat) {
    b->ChatRequest = 1;
    inst_.Wake(line);
  }
  Log(std::string(chat ? "Chat with" : "Watching") + " line " + std::to_string(line));
  while (!stop_) {
    const int16_t key = platform::ConsoleKeyGet(250);
    if (key == platform::kKeyEscape || key == kKeyAltW || key == kKeyAltQ) {
      if (key == kKeyAltQ) RequestStop();
      break;
    }
    if (const uint8_t byte = KeyByte(key)) {
      const uint8_t bytes[1] = {byte};
      inst_.PutLocal(line, bytes);
    }
  }
  b->SysopWatch = 0;
  if (chat && b->ChatRequest != 0) {
    // The sysop has left: a request not yet taken up is withdrawn, and a
    // chat in progress gets the ESC that ends it (a prompt ignores it).
    b->ChatRequest = 0;
    const uint8_t escape[1] = {kEscapeByte};
    inst_.PutLocal(line, escape);
  }
  SCRON();
  SCRREDRAW(1);
}

// The sysop's own call on the console line: output on the screen, keys from
// the console, until the call ends.
void Board::StartLocalSession() {
  Line* console_line = lines_[0].get();
  if (console_line->busy) return;
  LineBlock* b = inst_.Block(0);
  b->LocalCall = 1;
  SCROFF();
  SCRCLEAR(0x07, 1);
  console_line->session_done = false;
  console_line->session = std::thread([this, console_line] {
    RunCallerSession(this, 0, true);
    console_line->session_done = true;
  });
  console_line->busy = true;
  while (!stop_ && !console_line->session_done) {
    const int16_t key = platform::ConsoleKeyGet(250);
    if (key == kKeyAltQ) {
      RequestStop();
      break;
    }
    if (const uint8_t byte = KeyByte(key)) {
      const uint8_t bytes[1] = {byte};
      inst_.PutLocal(0, bytes);
    }
  }
  SCRON();
  SCRREDRAW(1);
}

void Board::ServeConsole() {
  while (!stop_) {
    const int16_t key = platform::ConsoleKeyGet(-1);
    if (stop_ || key < 0) break;
    if (key == kKeyAltQ) {
      RequestStop();
    } else if (key == kKeyAltW || key == kKeyAltC) {
      const int16_t line = SCRSELECTUSER2(0, 1, static_cast<int16_t>(inst_.lines() - 1),
                                          key == kKeyAltW ? " Watch Line " : " Chat With ");
      if (line > 0 && line < inst_.lines()) {
        WatchLine(line, key == kKeyAltC);
      } else {
        SCRREDRAW(1);
      }
    } else if (key == kKeyAltA) {
      StartLocalSession();
    } else if (key == platform::kKeyF1) {
      SCRERRORMESSAGE(0, 10, " Keys ", kHelp);
      SCRREDRAW(1);
    }
  }
}

}  // namespace host
