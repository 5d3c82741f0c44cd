// The board's dialog as a normal caller goes through it: reaching a line,
// the terminal questions, sign-up or log-on, a few menu commands, goodbye.
// Every step names itself when it fails, so a failure can be told apart.
#pragma once

#include <string>

#include "bench/load/telnet_client.h"

namespace load {

// A fresh normal source address per call (127.1.x.y, cycling): the board's
// per-address limits never apply to normal callers.
std::string NextNormalAddress();
// The fixed source address of hostile client kind `n` (127.0.66.n).
std::string HostileAddress(int n);

// The name and password of normal account `index` (names differ in their
// first 8 letters, as the user database needs).
std::string AccountName(const std::string& prefix, int index);
extern const char kAccountPassword[];

enum class Arrival { kLine, kBusy, kTooMany, kClosed, kTimeout, kNoConnect };
const char* ArrivalName(Arrival a);

// One normal caller's call. The time-out applies to each step.
class Dialog {
 public:
  Dialog(TelnetClient& client, int timeout_ms) : c_(client), timeout_ms_(timeout_ms) {}

  // Connects and reads the first question, the busy answer or the
  // per-address refusal.
  Arrival Arrive(const std::string& source, int port);
  // From the first question to the name prompt.
  bool AnswerTerminal();
  // From the name prompt to the main menu.
  bool SignUp(const std::string& name);
  bool LogOn(const std::string& name);
  // At the main menu; each ends at the main menu again.
  bool Who();
  bool Time();
  // The message menu: reads the first message and goes back.
  bool ReadFirstMessage();
  // Writes a message to All in the current area (for the reading callers).
  bool WriteMessage(const std::string& subject, const std::string& body);
  // Goodbye and the board's hang-up.
  bool Goodbye();

  // The step that failed last, and what had been read then.
  const std::string& failed_step() const { return failed_step_; }
  std::string failure_context() const;

 private:
  bool Step(const char* name, const std::string& line, std::string_view expect);
  bool Await(const char* name, std::string_view expect);

  TelnetClient& c_;
  int timeout_ms_;
  std::string failed_step_;
};

}  // namespace load
