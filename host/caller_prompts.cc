/*
 * Reads caller answers for menus and prompts on one line block. Each prompt method wraps one
 * attempt in Repeat: the attempt shows the prompt, reads into a local buffer and copies the text
 * out on success. Repeat tries again on a fresh line after a failed read. Under kWithinTime it
 * stops when the call's time is over; under the other rule it stops when the time to log on runs
 * out or the call is gone. NumberIn and AskForArea build on these to turn typed text into a number
 * and an area index.
 */
#include "host/caller_prompts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/shared_words.h"
#include "linesvc.h"
#include "platform/clock.h"

namespace host {

bool CallerPrompts::Alive() const { return LoadCallState(b_) != kCallStateNone && SERCONNECTED(b_) != 0; }

bool CallerPrompts::InTime() const { return Alive() && USETM(b_) != 0; }

bool CallerPrompts::LogOnTimeOver() const {
  // The sum is made in 64 bits, so CallEnd plus TimeCredit cannot overflow before the comparison.
  return int64_t{platform::Now()} > int64_t{b_->CallEnd} + b_->TimeCredit;
}

bool CallerPrompts::Write(const std::string& text) { return SERWRITE(text.c_str(), b_) != 0; }

bool CallerPrompts::Colour(const std::string& text, int16_t colour) {
  return SERCOLORWRITE(text.c_str(), colour, b_) != 0;
}

// A read that gave up without an answer (the sysop broke into the input,
// pages were shown) leaves the prompt's line: the prompt comes again on a
// line of its own.
void CallerPrompts::FreshLine() const {
  if (Alive() && b_->LineEnds == 0) SERWRITE("\n\r", b_);
}

template <class Ask>
bool CallerPrompts::Repeat(Ask ask) const {
  if (rule_ == Rule::kWithinTime) {
    // InTime is checked before each attempt, so a call whose time is over returns false without
    // being prompted again.
    while (InTime()) {
      if (ask()) return true;
      FreshLine();
    }
    return false;
  }
  for (;;) {
    if (ask()) return true;
    FreshLine();
    // The board ends a call still logging on at the end of its time (the
    // reader returns at once from then on); the caller learns why here.
    if (LogOnTimeOver()) {
      if (SERCONNECTED(b_)) {
        SERCOLORWRITE("\n\r\n\rThe time to log on is over. Please call again.\n\r", kColourBrightRed, b_);
      }
      // Setting the call state to none makes Alive false for every later prompt on this line.
      StoreCallState(b_, kCallStateNone);
      return false;
    }
    if (!Alive()) return false;
  }
}

bool CallerPrompts::Command(const char* prompt, std::string* answer, int16_t length) {
  return Repeat([&] {
    SERMULTICOLPROMPT(prompt, '[', ']', kColourBrightGreen, kColourBrightWhite, b_);
    char buf[80] = {};
    // The length is capped at 75, leaving room in the zeroed 80-byte buffer. For example, a length
    // of 200 still reads at most 75 characters.
    if (SERGETCMD(buf, std::min<int16_t>(length, 75), b_) < 0) return false;
    *answer = buf;
    return true;
  });
}

bool CallerPrompts::Word(const char* prompt, std::string* answer, int16_t length) {
  return Repeat([&] {
    SERPROMPT(prompt, kColourYellow, b_);
    char buf[80] = {};
    if (SERGETCMD(buf, std::min<int16_t>(length, 75), b_) < 0) return false;
    *answer = buf;
    return true;
  });
}

bool CallerPrompts::Line(const char* prompt, std::string* answer, int16_t length) {
  return Repeat([&] {
    SERPROMPT(prompt, kColourYellow, b_);
    char buf[128] = {};
    // The same cap for a whole line: at most 120 characters go into the 128-byte buffer.
    if (SERGETSTR(buf, std::min<int16_t>(length, 120), b_) < 0) return false;
    *answer = buf;
    return true;
  });
}

bool CallerPrompts::Secret(const char* prompt, std::string* answer) {
  return Repeat([&] {
    SERPROMPT(prompt, kColourYellow, b_);
    char buf[80] = {};
    const bool answered = SERREADLN(buf, 64, 240, 0, b_) >= 0;
    if (answered) {
      Write("\n\r");
      *answer = buf;
    }
    // The buffer is wiped whether or not the read succeeded, and explicit_bzero is not removed by
    // the optimiser, so the typed secret does not stay on the stack.
    explicit_bzero(buf, sizeof buf);
    return answered;
  });
}

int32_t NumberIn(const std::string& text, int32_t fallback) {
  const size_t at = text.find_first_of("0123456789");
  if (at == std::string::npos) return fallback;
  // Text before the first digit is skipped and strtol stops at the first non-digit. So "area 12"
  // gives 12, "-5" gives 5, "3x" gives 3, and very large numbers are capped at 2147483647.
  return static_cast<int32_t>(std::min(strtol(text.c_str() + at, nullptr, 10), 2147483647L));
}

std::optional<size_t> AskForArea(CallerPrompts& io, const std::vector<AreaSetting>& areas) {
  std::string answer;
  if (!io.Command("Area number, or Enter to stay: ", &answer, 5) || answer.empty()) return std::nullopt;
  const int32_t number = NumberIn(answer, -1);
  for (size_t i = 0; i < areas.size(); ++i) {
    // The index of the first area whose number matches is returned.
    if (areas[i].number == number) return i;
  }
  io.Colour("There is no such area.\n\r", kColourBrightRed);
  return std::nullopt;
}

}  // namespace host
