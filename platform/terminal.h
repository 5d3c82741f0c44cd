// The console owner's real terminal: draws the shared sysop screen with
// ncurses and turns the terminal's keys into the console's key codes
// (platform/keyboard.h).
//
// Drawing: every cell as the Unicode glyph of its code page 437 character,
// the PC attribute as colours (16 foregrounds, 8 backgrounds, bit 7 blink),
// the cursor where the screen has it and hidden when its shape says so, the
// screen's bells as terminal beeps. Only cells that changed since the last
// frame are sent. A thread sleeps on the screen's change counter, so an idle
// screen costs nothing; a burst of changes is drawn as one frame.
//
// Keys: characters 1-255 as themselves (non-ASCII input through its code
// page 437 byte; 224 is dropped, it marks extended keys), Enter 13, Backspace
// and DEL 8, Escape 27 (a lone Escape is delivered after a short pause),
// function and cursor keys and Alt with a letter or digit as 256 + scan code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/screen.h"

namespace platform {

// --- Keys -----------------------------------------------------------------

// One reading of the terminal: a function key code of ncurses (KEY_UP,
// KEY_F(1) ...) or a character.
struct TerminalInput {
  bool is_key;
  uint32_t value;
};

// A key code for a key that is not Escape (Escape needs what follows it, see
// DecodeTerminalInput); -1 when it has none, kTerminalResized for a resize.
constexpr int16_t kTerminalResized = -2;
int16_t KeyFromTerminal(TerminalInput input);

// Decodes one key from `first`; `next` returns the input that has already
// arrived after it, if any (consulted only after an Escape: Escape and a
// letter or digit is Alt with it). Fills up to two key codes and returns how
// many (an Escape followed by another key gives Escape and that key).
int DecodeTerminalInput(TerminalInput first, const std::function<std::optional<TerminalInput>()>& next,
                        int16_t out[2]);

// --- Colours --------------------------------------------------------------

// The curses colour number of a PC colour 0-7 (black, blue, green, cyan,
// red, magenta, brown, light grey).
int CursesColour(int pc_colour);

// How a PC attribute is shown: a colour pair and curses attributes. With
// `rich` (16 colours and 128 pairs) bright foregrounds are colours 8-15 and
// pair = background * 16 + foreground; otherwise bright is bold and pair =
// background * 8 + (foreground & 7). Pair 0 is black on black.
struct TerminalStyle {
  short pair;
  bool bold;
  bool blink;
};
TerminalStyle StyleOfAttribute(uint8_t attr, bool rich);

// --- The terminal ---------------------------------------------------------

using KeySink = std::function<void(int16_t)>;

class TerminalConsole {
 public:
  // Keys go to `sink`; by default the process's console keyboard.
  explicit TerminalConsole(ScreenState* screen, KeySink sink = ConsoleKeySink());
  ~TerminalConsole();
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Takes over the process's terminal (standard input and output) and starts
  // drawing and reading keys. kErrInvalidHandle when they are not a
  // terminal, kErrGeneralFailure when the terminal cannot be set up.
  uint16_t Start();
  // Stops both, and gives the terminal back as it was.
  void Stop();
  bool running() const { return running_; }

  static KeySink ConsoleKeySink();

 private:
  struct Terminal;
  void WatchScreen();
  void ServeTerminal();

  ScreenState* screen_;
  KeySink sink_;
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  int wake_pipe_[2] = {-1, -1};
  std::unique_ptr<Terminal> term_;
  std::thread watcher_;
  std::thread server_;
};

}  // namespace platform
