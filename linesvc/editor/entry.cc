// Text entry of the line editor: numbered prompts, one line at a time with
// echo, editing keys and word wrap, dot commands that end the entry, global
// commands typed as text, and the line limit.
//
// Map: helpers shared with menu.cc (call checks, colour, trace); the rules
// of a line (time-outs, wrap, prompts, dot and global commands); reading
// one line; the entry loop that appends lines to the list.
#include <cstdio>
#include <cstring>

#include "line_words.h"
#include "linesvc.h"
#include "linesvc/editor/editor.h"
#include "nodelink.h"
#include "platform/clock.h"

namespace linesvc::editor {

bool CallGoesOn(LineBlock* b) {
  if (b->LocalCall == 0 && SERCONNECTED(b) == 0) return false;
  return USETM(b) != 0 && b->CallState != kCallStateNone;
}

void Colour(int16_t colour, LineBlock* b) {
  if (CallerWantsColour(b)) TRMCOLOR(colour, b);
}

void Trace(LineBlock* b, TracePoint point) {
  static constexpr char kModule[] = "OS2LED";
  char name[sizeof b->TraceFile] = {};
  memcpy(name, kModule, sizeof kModule);
  memcpy(b->TraceFile, name, sizeof name);
  b->TraceLine = point;
}

int CommandIndex(int letter) {
  if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
  for (int i = 0; kCommandLetters[i] != '\0'; ++i) {
    if (kCommandLetters[i] == letter) return i;
  }
  return -1;
}

}  // namespace linesvc::editor

namespace {

using namespace linesvc::editor;

constexpr int kLineWidth = 70;
constexpr size_t kLineBuffer = 90;
constexpr int kTabWidth = 4;
constexpr int32_t kIdleLimit = 300;           // seconds without a keystroke
constexpr int32_t kGraceAfterCallEnd = 200;   // seconds past the allowance
constexpr uint8_t kExemptSecurity = kSysopSecurity;
constexpr size_t kGlobalWordMax = 29;

constexpr int16_t kNumberColour = kColourBrightMagenta;
constexpr int16_t kTextColour = kColourBrightCyan;
constexpr int16_t kNoticeColour = kColourYellow;
constexpr int16_t kBannerColour = kColourBrightWhite;

// Printable ASCII and the PC character set's printable upper half (see the
// line input): accented letters typed by a caller stay in the message.
bool IsPrintable(int c) { return (c >= 32 && c <= 126) || (c >= 128 && c <= 254); }
bool IsBreak(char c) { return c == ' ' || c == ',' || c == '.'; }

bool Exempt(const LineBlock* b) {
  const UserRecord* u = b->User.get();
  return u != nullptr && u->UserSecurity >= kExemptSecurity;
}

bool HidesLineNumbers(const LineBlock* b) {
  const UserRecord* u = b->User.get();
  return u != nullptr && (u->UserFlags & kUserFlagNoLineNumbers) != 0;
}

bool GlobalCommandsOn(const LineBlock* b) {
  const GisRecord* gis = b->Gis.get();
  return gis == nullptr || gis->GlobalCmdsOff == 0;
}

bool PastHardEnd(const LineBlock* b, int32_t now) {
  return int64_t{b->CallEnd} + b->TimeCredit + kGraceAfterCallEnd < int64_t{now};
}

// Looked at whenever the reader wakes without a key: whether text entry must
// stop (carrier, ended call, time overrun, idle caller).
bool StopWhileWaiting(LineBlock* b, int32_t lastKey) {
  const int32_t now = platform::Now();
  if ((b->LineNo != 0 && SERCONNECTED(b) == 0) || lineword::CallState::Load(b) == kCallStateNone || PastHardEnd(b, now)) {
    return true;
  }
  if (b->LineNo != 0 && int64_t{now} - lastKey > kIdleLimit && !Exempt(b)) {
    SERCOLORWRITE("\n\rYou have exceeded your time limit for entering text\n\r\a", kNoticeColour, b);
    return true;
  }
  return false;
}

// A line that reached the width without Enter: the word being typed moves to
// the carry-over, erased from the screen. A line without a break character
// after its first is kept whole.
void WrapLine(char* line, size_t& len, char* carry, LineBlock* b) {
  size_t brk = len;
  while (brk > 1 && !IsBreak(line[brk - 1])) --brk;
  if (brk > 1) {
    const size_t moved = len - brk;
    memcpy(carry, line + brk, moved);
    carry[moved] = '\0';
    for (size_t i = 0; i < moved; ++i) SERWRITE("\b \b", b);
    len = brk;
    line[len] = '\0';
    return;
  }
  // Not split: the whole line is erased and written out again.
  for (size_t i = 0; i < len; ++i) SERWRITE("\b \b", b);
  OUTPUTALL(line, static_cast<int16_t>(len), b);
}

void WriteLinePrompt(int16_t number, LineBlock* b) {
  if (HidesLineNumbers(b)) {
    SERWRITE("\n\r", b);
    return;
  }
  char prompt[16];
  snprintf(prompt, sizeof prompt, "\r\n%3d: ", number);
  SERCOLORWRITE(prompt, kNumberColour, b);
}

void Notice(const char* text, LineBlock* b) {
  Colour(kNoticeColour, b);
  SERWRITE(text, b);
  Colour(kTextColour, b);
}

// A line beginning with '/' is offered to the global command hook: its first
// word is the command, the rest of the line is stacked for the command to
// read. True when the hook handled it (the line is not text).
bool RanGlobalCommand(const char* line, LineBlock* b) {
  SERWRITE("\n\r", b);
  const size_t wordEnd = strcspn(line, " ");
  char word[kGlobalWordMax + 1] = {};
  memcpy(word, line, wordEnd < kGlobalWordMax ? wordEnd : kGlobalWordMax);
  if (line[wordEnd] == ' ') {
    char rest[kLineBuffer] = {};
    snprintf(rest, sizeof rest, "%s", line + wordEnd + 1);
    SERLOADCMDBUF(rest, 2, b);
  }
  Trace(b, kTraceGlobalCommand);
  if (GLOPROCESS(word, b) != 0) return true;
  // Not a global command: the line is text, and its words are no commands.
  b->CmdPending = 0;
  return false;
}

// A dot command ends the run: "." alone, or a dot and a menu letter (which
// becomes the pending command). Other lines beginning with a dot are text.
bool EndsEntry(const char* line, int16_t* pendingCommand) {
  if (line[0] != '.') return false;
  if (line[1] == '\0') return true;
  const int index = CommandIndex(static_cast<unsigned char>(line[1]));
  if (index < 0) return false;
  *pendingCommand = kCommandLetters[index];
  return true;
}

LNTYPE* StoreLine(const char* line) {
  LNTYPE* node = NewLineNode();
  const size_t len = strnlen(line, kLineTextMax);
  memcpy(node->LineText, line, len);
  node->LineLength = static_cast<int16_t>(len);
  return node;
}

}  // namespace

namespace linesvc::editor {

int16_t ReadEditorLine(char* carry, char* line, LineBlock* b) {
  Colour(kTextColour, b);
  size_t len = strlen(carry);
  memcpy(line, carry, len + 1);
  if (len > 0) SERWRITE(carry, b);
  carry[0] = '\0';
  if (USETM(b) == 0) return -1;
  int32_t lastKey = platform::Now();

  bool stop = false, enter = false;
  while (!enter && !stop && len < static_cast<size_t>(kLineWidth)) {
    Trace(b, kTraceAwaitKey);
    const int16_t c = SERREADC(b);
    Trace(b, kTraceGotKey);
    if (c <= 0) {
      stop = StopWhileWaiting(b, lastKey);
    } else if (c == '\r') {
      enter = true;
    } else if (c == '\t') {
      lastKey = platform::Now();
      for (int i = 0; i < kTabWidth && len <= static_cast<size_t>(kLineWidth); ++i) {
        line[len++] = ' ';
        SERWRITECE(' ', b);
      }
    } else if (c == 8 || c == 127) {
      if (len > 0) {
        lastKey = platform::Now();
        SERWRITE("\b \b", b);
        --len;
      }
    } else if (IsPrintable(c)) {
      lastKey = platform::Now();
      SERWRITECE(c, b);
      line[len++] = static_cast<char>(c);
    }
    line[len] = '\0';
  }
  if (stop || (b->LocalCall == 0 && SERCONNECTED(b) == 0) || lineword::CallState::Load(b) == kCallStateNone) return -1;
  if (!enter) WrapLine(line, len, carry, b);
  return 1;
}

LNTYPE* EnterLines(int16_t remaining, int16_t startLine, int16_t* pendingCommand, int16_t* added,
                   int16_t* stopped, LineBlock* b) {
  char line[kLineBuffer] = {};
  char carry[kLineBuffer] = {};
  const bool fromFirstLine = startLine == 0;
  *stopped = 0;
  *pendingCommand = 0;
  SERMULTICOLWRITE("\r\nBegin inputting text. Enter '{.}' at beginning of new line to finish.\n\r",
                   '{', '}', kBannerColour, kNoticeColour, b);

  LNTYPE* head = nullptr;
  LNTYPE* tail = nullptr;
  int stored = 0;
  while (CallGoesOn(b)) {
    b->PageLines = 0;
    WriteLinePrompt(static_cast<int16_t>(startLine + 1), b);
    if (ReadEditorLine(carry, line, b) < 0) {
      *stopped = 1;
      break;
    }
    if (line[0] == '/' && GlobalCommandsOn(b) && RanGlobalCommand(line, b)) continue;
    if (EndsEntry(line, pendingCommand)) break;

    LNTYPE* node = StoreLine(line);
    if (tail == nullptr) {
      head = node;
    } else {
      tail->NextLine.set(node);
    }
    tail = node;
    ++stored;
    ++startLine;

    if (remaining - stored == 2) Notice("\r\nOnly two lines left!\n\r\a", b);
    if (stored >= remaining) {
      Notice("\r\nMaximum lines reached, returning to menu\n\r\a", b);
      break;
    }
  }
  if (stored == 0 && fromFirstLine) *stopped = 1;
  *added = static_cast<int16_t>(stored);
  return head;
}

}  // namespace linesvc::editor
