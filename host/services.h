// What the pieces that serve callers may ask of the board: sessions, their
// menus (message and file areas, doors), modem lines and the sysop's console
// get a BoardServices and a CallerLine, never the board itself. The board
// keeps to its own job (accepting callers, assigning and freeing lines,
// shutting down).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/accounts_online.h"
#include "host/logon_guard.h"
#include "host/page_refusals.h"
#include "host/settings.h"
#include "installation/installation.h"
#include "records.h"

namespace host {

class BoardServices {
 public:
  virtual ~BoardServices() = default;

  // The shared state: line blocks, user records, the GIS record, the door
  // semaphores, the input rings.
  virtual install::Installation& installation() = 0;
  virtual const Settings& settings() const = 0;
  // The user database, open for the whole run.
  virtual int16_t user_db() const = 0;
  // Failed log-ons per account and address, across calls.
  virtual LogOnGuard& logon_guard() = 0;
  // The accounts logged on, by line.
  virtual AccountsOnline& accounts() = 0;
  // Whose pages each caller refuses (ignored names, "no pages for now").
  virtual PageRefusals& page_refusals() = 0;
  // True once the board has been asked to stop.
  virtual bool stopping() const = 0;

  // A line of the sysop's log (the console's message window; standard output
  // when the console has no terminal).
  virtual void Log(const std::string& text) = 0;
  // The GIS counters and the status screen, kept consistent between the
  // threads of all lines.
  virtual void CallerLoggedOn(int line, const char* name) = 0;
  virtual void CallerLoggedOff(int line, const char* name) = 0;
  virtual void MessageWritten() = 0;
  // A line's row on the status screen; null leaves a column blank.
  virtual void ShowLine(int line, const char* user, const char* status) = 0;
};

// What one of the board's own fronts (the SSH server) already knows when a
// call starts, so the session does not ask it again.
struct CallerFront {
  // The terminal request told the terminal: the questions are not asked.
  bool terminal_known = false;
  bool ansi = true;
  bool utf8 = true;
  // The rows of the caller's window, kept up to date by the front as the
  // window changes; 0 while unknown.
  std::shared_ptr<std::atomic<int>> rows;
  // The account the front logged on (its password checked there), or the
  // sign-up dialogue for a caller who gave the sign-up name.
  std::string account;
  bool sign_up = false;
};

// The page length for a window of `rows` rows: the More prompt takes the last.
inline uint8_t PageLengthForRows(int rows) {
  return static_cast<uint8_t>(rows <= 1 ? 0 : rows - 1 > 99 ? 99 : rows - 1);
}

// The line a session serves, as the session and its menus see it.
struct CallerLine {
  int number = 0;
  bool local = false;          // the sysop's own call at the console
  LineBlock* block = nullptr;
  UserRecord* user = nullptr;  // the caller's record in the shared user segment
  std::string address;         // the caller's network address; empty for the console and modems
  // Switches the caller's front between UTF-8 and the PC's CP437; empty when
  // the line's front cannot translate (the console, a modem).
  std::function<void(bool utf8)> set_utf8;
  // Lets a file transfer's bytes pass the line's front untranslated while
  // on; empty when the front translates nothing (the console, a modem).
  std::function<void(bool on)> set_transfer;
  CallerFront front;
};

}  // namespace host
