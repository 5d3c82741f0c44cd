// The sysop's side of the board, in the process that owns the console: hot
// keys on the status screen to watch a line, chat with its caller, log on
// locally on the console line, page or message callers, break into a line's
// input, see every line, edit users, end a call or change its time, list the
// keys, and quit. The keys are one table; the F1 popup is made from it. Each
// feature lives in a file of its own (console_messages, console_calls,
// console_lines, user_editor).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/services.h"
#include "platform/keyboard.h"

namespace host {

// What the console asks of the board besides its services.
struct ConsoleActions {
  std::function<void()> stop_board;
  // A call is on the console line (the sysop's, or one still being hung up).
  std::function<bool()> console_line_busy;
  // Starts the sysop's own call on the console line, on a thread of its own.
  std::function<void()> start_local_call;
  // True once that call has ended.
  std::function<bool()> local_call_over;
  // Where the board listens ("telnet 127.0.0.1:2323"), shown in the F1 popup.
  std::vector<std::string> listening;
};

class SysopConsole {
 public:
  SysopConsole(BoardServices& board, ConsoleActions actions)
      : board_(board), actions_(std::move(actions)) {}

  // Serves the console's keys until the board stops.
  void Serve();

  // The F1 popup's lines: every hot key with what it does, one a line.
  static std::vector<std::string> KeysHelp();

 private:
  // The hot keys' handlers.
  void Watch();
  void Chat();
  void CallLocally();
  void Quit();
  void ShowKeys();
  void Page();
  void Message();
  void Broadcast();
  void Break();
  void AllLines();
  void Users();
  void EndCall();
  void CallTime();

  struct HotKey {
    int16_t key;             // the key code (platform/keyboard.h)
    std::string_view name;   // as the sysop knows it: "Alt-W"
    std::string_view help;   // in the popup; empty: not listed (F1 opens it)
    void (SysopConsole::*run)();
  };
  static constexpr int16_t kKeyAltW = platform::kKeyExtended + 0x11;
  static constexpr int16_t kKeyAltC = platform::kKeyExtended + 0x2E;
  static constexpr int16_t kKeyAltA = platform::kKeyExtended + 0x1E;
  static constexpr int16_t kKeyAltQ = platform::kKeyExtended + 0x10;
  static constexpr int16_t kKeyAltP = platform::kKeyExtended + 0x19;
  static constexpr int16_t kKeyAltM = platform::kKeyExtended + 0x32;
  static constexpr int16_t kKeyAltN = platform::kKeyExtended + 0x31;
  static constexpr int16_t kKeyAltB = platform::kKeyExtended + 0x30;
  static constexpr int16_t kKeyAltL = platform::kKeyExtended + 0x26;
  static constexpr int16_t kKeyAltU = platform::kKeyExtended + 0x16;
  static constexpr int16_t kKeyAltE = platform::kKeyExtended + 0x12;
  static constexpr int16_t kKeyAltT = platform::kKeyExtended + 0x14;
  static constexpr HotKey kHotKeys[] = {
      {kKeyAltW, "Alt-W", "watch a line", &SysopConsole::Watch},
      {kKeyAltC, "Alt-C", "chat", &SysopConsole::Chat},
      {kKeyAltA, "Alt-A", "log on locally", &SysopConsole::CallLocally},
      {kKeyAltP, "Alt-P", "page a caller", &SysopConsole::Page},
      {kKeyAltM, "Alt-M", "message to a line", &SysopConsole::Message},
      {kKeyAltN, "Alt-N", "notice to every caller", &SysopConsole::Broadcast},
      {kKeyAltB, "Alt-B", "break into a line's input", &SysopConsole::Break},
      {kKeyAltL, "Alt-L", "list every line", &SysopConsole::AllLines},
      {kKeyAltU, "Alt-U", "user editor", &SysopConsole::Users},
      {kKeyAltE, "Alt-E", "end a call", &SysopConsole::EndCall},
      {kKeyAltT, "Alt-T", "give or take a caller's time", &SysopConsole::CallTime},
      {kKeyAltQ, "Alt-Q", "quit", &SysopConsole::Quit},
      {platform::kKeyF1, "F1", "", &SysopConsole::ShowKeys},
  };
  // The popup's box holds lines of at most this many characters.
  static constexpr size_t kPopupWidth = 74;

  // Asks which line, then watches it (and chats with its caller).
  void ChooseAndWatch(bool chat);
  void WatchLine(int line, bool chat);

  BoardServices& board_;
  ConsoleActions actions_;
};

}  // namespace host
