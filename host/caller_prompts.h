// Questions and answers on a caller's line, shared by the board's menus:
// prompts with the board's colours, command words and whole lines.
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
  explicit CallerPrompts(LineBlock* block) : b_(block) {}

  LineBlock* block() const { return b_; }
  // The caller is still connected and the call has not been ended.
  bool Alive() const;
  // Alive and within the call's time (USETM may end the call).
  bool InTime() const;
  // False when the caller answered N at a More prompt.
  bool Write(const std::string& text);
  bool Colour(const std::string& text, int16_t colour);
  // A menu prompt with [letters] in bright white; the answer is one command
  // word, upper-cased. False when the call ended; a global command (/W and
  // the like) is carried out and the prompt shown again.
  bool Command(const char* prompt, std::string* answer, int16_t length = 10);
  // A plain prompt answered with a whole line (blanks kept). False when the
  // call ended.
  bool Line(const char* prompt, std::string* answer, int16_t length);

 private:
  LineBlock* b_;
};

// The first decimal number in `text`, or `fallback` when there is none.
int32_t NumberIn(const std::string& text, int32_t fallback);

// Asks for the number of one of `areas`: the index of the area chosen, or
// nothing when the caller stays where they are, names no listed area (and is
// told so), or the call ended.
std::optional<size_t> AskForArea(CallerPrompts& io, const std::vector<AreaSetting>& areas);

}  // namespace host
