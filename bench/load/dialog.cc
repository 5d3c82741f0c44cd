/*
 * Drives one normal caller through the board's prompts over a TelnetClient. Each step sends a line
 * and waits for a fixed prompt text; the first prompt that does not come stops a phase's && chain
 * and leaves that step's name in failed_step_. Arrive comes first: it clears the previous failure
 * and decides from the first answer whether a line was given. AnswerTerminal then leads to the
 * name prompt, where SignUp or LogOn take over, and the menu commands start and end at the main
 * menu. Free helpers hand out the source addresses and account names that all runs share.
 */
#include "bench/load/dialog.h"

#include <atomic>
#include <cstdio>

namespace load {
namespace {

constexpr std::string_view kFirstQuestion = "ANSI colour? [Y,n]: ";
constexpr std::string_view kBusy = "All lines are busy.";
constexpr std::string_view kTooMany = "Too many connections from your address.";
constexpr std::string_view kNamePrompt = "NEW to sign up: ";
constexpr std::string_view kMainMenu = "[C]hat, [?] help: ";
constexpr std::string_view kMessageMenu = "[Q]uit, [?] help: ";

// One counter shared by every thread, so concurrent calls get distinct addresses until it wraps.
std::atomic<unsigned> next_normal{0};

}  // namespace

const char kAccountPassword[] = "load-pass-1";

std::string NextNormalAddress() {
  // The counter wraps every 64000 calls (256 × 250), and the last byte runs from 1 to 250, never
  // 0. For example, n = 251 gives 127.1.1.2.
  const unsigned n = next_normal.fetch_add(1) % (256u * 250u);
  return "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

std::string HostileAddress(int n) { return "127.0.66." + std::to_string(n); }

std::string AccountName(const std::string& prefix, int index) {
  char name[32];
  // %04d pads the index to four digits, so prefix "L" and index 7 give "L0007 caller". An index of
  // 10000 or more gives five digits.
  snprintf(name, sizeof name, "%s%04d caller", prefix.c_str(), index);
  return name;
}

const char* ArrivalName(Arrival a) {
  switch (a) {
    case Arrival::kLine: return "line";
    case Arrival::kBusy: return "busy";
    case Arrival::kTooMany: return "too-many";
    case Arrival::kClosed: return "closed";
    case Arrival::kTimeout: return "timeout";
    case Arrival::kNoConnect: return "no-connect";
  }
  // Reached only when `a` holds a value outside the listed enumerators.
  return "?";
}

Arrival Dialog::Arrive(const std::string& source, int port) {
  // Cleared first, so that after a successful arrival failed_step() is empty rather than left over
  // from an earlier call on this Dialog.
  failed_step_.clear();
  if (!c_.Connect(source, port, timeout_ms_)) {
    failed_step_ = "connect";
    return Arrival::kNoConnect;
  }
  // The result is the index of whichever text came. Any other result means none came in time, and
  // closed() then tells a hang-up apart from silence.
  switch (c_.ExpectAny({kFirstQuestion, kBusy, kTooMany}, timeout_ms_)) {
    case 0: return Arrival::kLine;
    case 1: return Arrival::kBusy;
    case 2: return Arrival::kTooMany;
    default:
      failed_step_ = "first question";
      return c_.closed() ? Arrival::kClosed : Arrival::kTimeout;
  }
}

bool Dialog::Await(const char* name, std::string_view expect) {
  if (c_.Expect(expect, timeout_ms_)) return true;
  failed_step_ = name;
  return false;
}

bool Dialog::Step(const char* name, const std::string& line, std::string_view expect) {
  // Each answer ends with a bare carriage return. A send failure is named with " (send)" so it can
  // be told apart from a prompt that never came.
  if (!c_.Send(line + "\r")) {
    failed_step_ = std::string(name) + " (send)";
    return false;
  }
  return Await(name, expect);
}

// The last step waits for the name prompt, so SignUp and LogOn can both start from there.
bool Dialog::AnswerTerminal() {
  return Step("colour", "n", "[U,c]: ") && Step("character set", "c", "[24]: ") &&
         Step("screen length", "0", kNamePrompt);
}

// The name and then the password twice are sent, followed by a city and two empty answers. The
// call counts as done only when the main menu prompt arrives.
bool Dialog::SignUp(const std::string& name) {
  return Step("new", "new", "characters): ") && Step("choose name", name, "(at least 6 characters): ") &&
         Step("choose password", kAccountPassword, "again: ") &&
         Step("password again", kAccountPassword, "city: ") &&
         Step("city", "Loopback", "country (Enter to leave it out): ") &&
         Step("state", "", "(Enter to leave it out): ") && Step("birth date", "", kMainMenu);
}

bool Dialog::LogOn(const std::string& name) {
  return Step("name", name, "Password: ") && Step("password", kAccountPassword, kMainMenu);
}

// After the listing header, Await waits for the menu prompt, so the next command starts at the
// menu.
bool Dialog::Who() { return Step("who", "w", "Users Online:") && Await("who: menu", kMainMenu); }

bool Dialog::Time() { return Step("time", "t", "Time Left This Call:") && Await("time: menu", kMainMenu); }

// An empty answer picks the first message, so this only succeeds once some message exists. After
// the reading prompt, "q" twice backs out to the main menu.
bool Dialog::ReadFirstMessage() {
  return Step("messages", "m", kMessageMenu) && Step("read", "r", "(Enter for the first): ") &&
         Step("first message", "", "Subject: ") && Await("reading prompt", "[Q]uit reading: ") &&
         Step("quit reading", "q", kMessageMenu) && Step("quit messages", "q", kMainMenu);
}

bool Dialog::WriteMessage(const std::string& subject, const std::string& body) {
  // The body is sent as one line. "." ends the text, and "s" at the edit menu saves it before the
  // steps back out.
  return Step("messages", "m", kMessageMenu) && Step("write", "w", "To (Enter for All): ") &&
         Step("to", "", "Subject: ") && Step("subject", subject, "  1: ") && Step("body", body, "  2: ") &&
         Step("end of text", ".", "Select Edit Option") && Step("save", "s", kMessageMenu) &&
         Step("quit messages", "q", kMainMenu);
}

bool Dialog::Goodbye() {
  // Success needs both the farewell text and the board closing the connection within the time-out.
  if (!Step("goodbye", "g", "Call again soon!")) return false;
  if (c_.WaitClosed(timeout_ms_)) return true;
  failed_step_ = "hang-up after goodbye";
  return false;
}

std::string Dialog::failure_context() const {
  // Keeps the last 120 characters read, prefixed by the total byte count. CR and LF become visible
  // escapes and any other byte outside 32–126 becomes '.', so the context prints on a single
  // stderr line.
  std::string t = "(" + std::to_string(c_.bytes_read()) + " bytes read) ";
  t += c_.text().size() > 120 ? c_.text().substr(c_.text().size() - 120) : c_.text();
  std::string out;
  for (char ch : t) {
    if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) {
      out += '.';
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace load
