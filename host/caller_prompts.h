// Questions and answers on a caller's line, for the session and every menu:
// prompts in the board's colours, answered with a command word, a whole line
// or a secret typed without echo. One set of helpers for the whole board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/settings.h"
#include "records.h"

namespace host {

class CallerPrompts {
 public:
  // When a question gives up.
  enum class Rule {
    // Once logged on: asked only while the call is alive and within its
    // time (the time check may end the call or show pages first).
    kWithinTime,
    // Before log-on, when the call's time rules do not apply yet: asked
    // again until answered, the call is lost or the time to log on (the
    // line's CallEnd until then) is over; then the caller is told so and
    // the call is ended.
    kUntilLost,
  };

  explicit CallerPrompts(LineBlock* block, Rule rule = Rule::kWithinTime) : b_(block), rule_(rule) {}

  LineBlock* block() const { return b_; }
  // The caller is still connected and the call has not been ended.
  bool Alive() const;
  // Alive and within the call's time (USETM may end the call).
  bool InTime() const;
  // Before log-on: the time to log on is over.
  bool LogOnTimeOver() const;
  // False when the caller answered N at a More prompt.
  bool Write(const std::string& text);
  bool Colour(const std::string& text, int16_t colour);
  // A menu prompt with [letters] in bright white; the answer is one command
  // word, upper-cased. False when the call ended; a global command (/W and
  // the like) is carried out and the prompt shown again.
  bool Command(const char* prompt, std::string* answer, int16_t length = 10);
  // A plain prompt answered with one command word, upper-cased.
  bool Word(const char* prompt, std::string* answer, int16_t length = 20);
  // A plain prompt answered with a whole line (blanks kept).
  bool Line(const char* prompt, std::string* answer, int16_t length);
  // A plain prompt answered without echo; nothing of the answer is ever
  // written anywhere, and the line's buffer is wiped.
  bool Secret(const char* prompt, std::string* answer);

 private:
  // Shows a prompt and reads its answer (`ask` does both) until it is
  // answered (true) or the rule gives up (false).
  template <class Ask>
  bool Repeat(Ask ask) const;
  void FreshLine() const;

  LineBlock* b_;
  Rule rule_;
};

// The first decimal number in `text`, or `fallback` when there is none.
int32_t NumberIn(const std::string& text, int32_t fallback);

// Asks for the number of one of `areas`: the index of the area chosen, or
// nothing when the caller stays where they are, names no listed area (and is
// told so), or the call ended.
std::optional<size_t> AskForArea(CallerPrompts& io, const std::vector<AreaSetting>& areas);

}  // namespace host
