#include "host/console_calls.h"

#include <charconv>
#include <optional>

#include "host/console_dialogs.h"
#include "host/shared_words.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "record_values.h"

namespace host {
namespace {

constexpr int kMessageLength = 66;
constexpr int kMaxMinutes = 1440;

// Skips leading spaces and accepts one '+', which from_chars would reject (it takes a leading '-'
// itself). Blank text, no digits or a number too large for int give nothing. Characters after the
// digits are ignored, so "-10x" gives -10.
std::optional<int> SignedNumber(const std::string& text) {
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return std::nullopt;
  if (text[at] == '+') ++at;
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data() + at, end, value);
  if (ec != std::errc() || ptr == text.data() + at) return std::nullopt;
  return value;
}

// Seconds until CallEnd plus the credit, rounded up to whole minutes: 61 seconds left shows 2, and
// 0 or less shows 0.
int32_t MinutesLeft(LineBlock* b) {
  const int64_t left = int64_t{b->CallEnd} + b->TimeCredit - platform::Now();
  return static_cast<int32_t>(left > 0 ? (left + 59) / 60 : 0);
}

}  // namespace

std::string EndCallOnLine(BoardServices& board, int line, std::string message) {
  if (!CallerOn(board, line)) return "End call: " + LineLabel(board, line) + " has no caller";
  install::Installation& inst = board.installation();
  const std::string label = LineLabel(board, line);
  // An empty field still ends the call; the caller then reads this goodbye.
  if (message.empty()) message = "The sysop has ended your call. Goodbye!";
  // The session shows the pages still waiting as it logs the caller off.
  USEADDPAGE(message.data(), static_cast<int16_t>(line), kMessageFromSysop, nullptr, inst.Block(0));
  // The page is queued before the state drops to none, so it is already waiting when the session
  // sees the change.
  StoreCallState(inst.Block(line), kCallStateNone);
  inst.Wake(line);
  return "The sysop ended the call on " + label;
}

std::string ChangeCallTime(BoardServices& board, int line, int minutes) {
  if (!CallerOn(board, line)) return "Time: " + LineLabel(board, line) + " has no caller";
  // Zero leaves the credit untouched, with no page to the caller and no wake.
  if (minutes == 0) return "Time: nothing changed";
  install::Installation& inst = board.installation();
  LineBlock* b = inst.Block(line);
  // The caller's own thread reads the credit (USETM); the change is one store.
  __atomic_fetch_add(&b->TimeCredit, minutes * 60, __ATOMIC_SEQ_CST);
  if (minutes > 0) b->TimeWarned = 0;  // a warning comes again before the new end
  std::string text = minutes > 0 ? "The sysop has given you " + std::to_string(minutes) + " more minutes."
                                 : "The sysop has taken " + std::to_string(-minutes) + " minutes of your time.";
  USEADDPAGE(text.data(), static_cast<int16_t>(line), kPageFromSystem, nullptr, inst.Block(0));
  inst.Wake(line);
  // The minutes left are read after the change, so the log shows the new figure.
  return (minutes > 0 ? "Gave " + std::to_string(minutes) + " minutes to " : "Took " + std::to_string(-minutes) +
                                                                                 " minutes from ") +
         LineLabel(board, line) + ": " + std::to_string(MinutesLeft(b)) + " left";
}

void EndCallDialogue(BoardServices& board) {
  const int line = ChooseLine(board, " End a Call ");
  if (line < 0) return;
  std::optional<std::string> message;
  {
    // The braces close the box, restoring the screen and status drawing, before the call ends and
    // the log is written.
    ConsoleBox box(78, 4, 9, " End the call on " + LineLabel(board, line) + " ");
    box.Text(1, "Enter ends the call (an empty message says goodbye); Esc keeps it.");
    message = box.Field(0, "Message: ", kMessageLength);
  }
  // Escape gives no value and nothing happens.
  if (message) board.Log(EndCallOnLine(board, line, *message));
}

void CallTimeDialogue(BoardServices& board) {
  const int line = ChooseLine(board, " Call Time ");
  // A line without a caller ends the dialogue silently, before any box is drawn.
  if (line < 0 || !CallerOn(board, line)) return;
  std::optional<std::string> answer;
  {
    ConsoleBox box(60, 4, 9, " Time of " + LineLabel(board, line) + " ");
    box.Text(1, std::to_string(MinutesLeft(board.installation().Block(line))) + " minutes left; -10 takes ten.");
    // Five characters hold the widest accepted answer, "-1440".
    answer = box.Field(0, "Minutes to add: ", 5);
  }
  if (!answer) return;
  const std::optional<int> minutes = SignedNumber(*answer);
  // Unreadable or out-of-range answers are only logged; "+30" gives 30 and "-10" gives -10.
  if (!minutes || *minutes < -kMaxMinutes || *minutes > kMaxMinutes) {
    board.Log("Time: give a number of minutes from -1440 to 1440");
    return;
  }
  board.Log(ChangeCallTime(board, line, *minutes));
}

}  // namespace host
