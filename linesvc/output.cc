// Text output: line-end handling, line counting and the More prompt;
// colour markup. The bytes go out through the fan-out (fanout.cc).
#include <cstring>
#include <string_view>

#include "line_words.h"
#include "linesvc.h"
#include "linesvc/caller.h"
#include "linesvc/output.h"
#include "platform/clock.h"

namespace linesvc {
namespace {

constexpr int32_t kMoreTimeLimitSeconds = 180;
constexpr int16_t kMoreColour = kColourBrightWhite;
constexpr int16_t kMoreAltColour = kColourYellow;
constexpr std::string_view kMorePrompt = "..More [Y,n]..";
constexpr std::string_view kLineEnd = "\r\n";

// Counts a line end for paging; false when the caller answered "n" at the
// More prompt it brought up. The output gathered so far leaves before the
// prompt.
bool CountLineEnd(OutputBatch& out, LineBlock* b) {
  ++b->LineEnds;
  out.Add(kLineEnd);
  const int page = PageLength(b);
  if (lineword::MoreEnabled::Load(b) == 0 || page == 0) return true;
  ++b->PageLines;
  if (b->PageLines != page - 1) return true;
  out.Flush();
  return SERPAUSE(b) != 0;
}

void WriteRun(std::string_view run, OutputBatch& out, LineBlock* b) {
  if (run.empty()) return;
  b->LineEnds = 0;
  out.Add(run);
}

bool IsLineEndChar(char c) { return c == '\r' || c == '\n'; }

// Finds the line-end characters of a text in order. The next CR and the next
// LF are each looked for with memchr and remembered, so every byte is looked
// at no more than twice whatever the mix.
class LineEndFinder {
 public:
  explicit LineEndFinder(std::string_view text)
      : text_(text), next_cr_(Find('\r', 0)), next_lf_(Find('\n', 0)) {}

  // The position of the first CR or LF at or after `from`; the text's size
  // when there is none.
  size_t Next(size_t from) {
    if (next_cr_ < from) next_cr_ = Find('\r', from);
    if (next_lf_ < from) next_lf_ = Find('\n', from);
    return next_cr_ < next_lf_ ? next_cr_ : next_lf_;
  }

 private:
  size_t Find(char c, size_t from) const {
    if (from >= text_.size()) return text_.size();
    const void* hit = memchr(text_.data() + from, c, text_.size() - from);
    return hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - text_.data())
                          : text_.size();
  }

  std::string_view text_;
  size_t next_cr_;
  size_t next_lf_;
};

// Seconds between two time values as the 32-bit difference.
int32_t SecondsBetween(int32_t from, int32_t to) {
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// Reads keys until one comes ("n" or "N" stop, anything else goes on), or
// until a wake-up without a key finds the prompt older than 180 seconds.
int16_t AwaitMoreAnswer(LineBlock* b) {
  const int32_t start = platform::Now();
  for (;;) {
    const int16_t key = SERREADC(b);
    if (key > 0) return (key == 'n' || key == 'N') ? 0 : 1;
    if (SecondsBetween(start, platform::Now()) > kMoreTimeLimitSeconds) return 1;
  }
}

void EraseMorePrompt(LineBlock* b) {
  constexpr size_t n = kMorePrompt.size();
  const std::string_view backspaces("\b\b\b\b\b\b\b\b\b\b\b\b\b\b", n);
  const std::string_view spaces("              ", n);
  WriteText(backspaces, b);
  WriteText(spaces, b);
  WriteText(backspaces, b);
}

}  // namespace

// The runs and line ends between two paging decisions leave together (the
// fan-out sends them as the separate writes they are wherever the difference
// shows).
int16_t WriteText(std::string_view text, LineBlock* b) {
  OutputBatch out(b);
  int16_t result = 1;
  LineEndFinder line_ends(text);
  size_t run_start = 0;
  for (size_t i = line_ends.Next(0); i < text.size(); i = line_ends.Next(i)) {
    WriteRun(text.substr(run_start, i - run_start), out, b);
    ++i;
    // A second line-end character belongs to the same line end.
    if (i < text.size() && IsLineEndChar(text[i])) ++i;
    if (!CountLineEnd(out, b)) result = 0;
    run_start = i;
  }
  WriteRun(text.substr(run_start), out, b);
  return result;
}

int16_t ColourWrite(std::string_view text, int16_t colour, LineBlock* b) {
  if (CallerWantsColour(b)) TRMCOLOR(colour, b);
  return WriteText(text, b);
}

}  // namespace linesvc

extern "C" {

int16_t SERWRITE(const char* text, LineBlock* b) {
  if (text == nullptr) return 1;
  return linesvc::WriteText(text, b);
}

int16_t SERCOLORWRITE(const char* text, int16_t colour, LineBlock* b) {
  return linesvc::ColourWrite(text != nullptr ? text : "", colour, b);
}

int16_t SERWRITECE(int16_t ch, LineBlock* b) {
  const char byte = static_cast<char>(ch & 0xFF);
  OUTPUTALL(&byte, 1, b);
  return 1;
}

int16_t SERPAUSE(LineBlock* b) {
  const int16_t saved = b->CurColour;
  const bool colour = CallerWantsColour(b);
  if (colour) TRMCOLOR(saved == linesvc::kMoreColour ? linesvc::kMoreAltColour : linesvc::kMoreColour, b);
  linesvc::WriteText(linesvc::kMorePrompt, b);
  if (colour) TRMCOLOR(saved, b);
  const int16_t answer = linesvc::AwaitMoreAnswer(b);
  linesvc::EraseMorePrompt(b);
  b->PageLines = 0;
  return answer;
}

int16_t SERCHECKPAUSE(LineBlock* b) {
  const int16_t key = SERPEEKBUF(b);
  if (key == ' ' || key == 'S' || key == 's') {
    SERREADC(b);
    return 1;
  }
  if (key == 'P' || key == 'p') {
    SERREADC(b);
    return SERPAUSE(b) == 0 ? 1 : 0;
  }
  return 0;
}

int16_t SERMULTICOLWRITE(const char* text, int16_t open, int16_t close, int16_t outer, int16_t inner,
                         LineBlock* b) {
  if (text == nullptr) return 1;
  // The text is read in place and never changed: each piece is written with
  // its length.
  const std::string_view all(text);
  int16_t result = 1;
  int16_t next = outer;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const int c = static_cast<unsigned char>(all[i]);
    if (c != open && c != close) continue;
    const int16_t colour = c == open ? outer : inner;
    if (linesvc::ColourWrite(all.substr(start, i - start), colour, b) == 0) result = 0;
    next = c == open ? inner : outer;
    start = i + 1;
  }
  if (start < all.size() && linesvc::ColourWrite(all.substr(start), next, b) == 0) result = 0;
  return result;
}

}  // extern "C"
