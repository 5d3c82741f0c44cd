// Stacked commands: several commands typed at one prompt, separated by ";"
// or a space, kept in the line block's command buffer and handed out one
// per prompt; commands beginning with "/" are offered to the global
// command hook.
#include <cstring>
#include <string>

#include "linesvc.h"
#include "linesvc/cmdstack.h"
#include "linesvc/lineinput.h"
#include "nodelink.h"

namespace {

constexpr int16_t kCommandLineMax = 75;  // characters in the command buffer
constexpr size_t kBufferBytes = sizeof(LineBlock::CmdBuf);
constexpr int16_t kFieldWidthMax = 39;


bool IsSeparator(char c) { return c == ';' || c == ' '; }

// Drops leading separators; then trailing ones one at a time, stopping at
// other text or right after a removal that leaves a semicolon last (that
// semicolon stays and stands for one empty command).
void TidyCommandLine(char* line) {
  size_t skip = 0;
  while (IsSeparator(line[skip])) ++skip;
  memmove(line, line + skip, strlen(line + skip) + 1);
  size_t len = strlen(line);
  while (len > 0 && IsSeparator(line[len - 1])) {
    line[--len] = '\0';
    if (len > 0 && line[len - 1] == ';') break;
  }
}

void UpperCase(char* s) {
  for (; *s; ++s) {
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
  }
}

bool GlobalCommandsOn(const LineBlock* b) {
  const GisRecord* gis = b->Gis.get();
  return gis == nullptr || gis->GlobalCmdsOff == 0;
}

int16_t ReadCommand(char* out, int16_t length, bool upper, LineBlock* b) {
  const bool stacked = b->CmdPending != 0;
  const int16_t result = SERPARSECMD(out, length, 0, b);
  if (upper) UpperCase(out);
  if (!stacked) SERWRITE("\n\r", b);
  if (out[0] == '/' && GlobalCommandsOn(b) && GLOPROCESS(out, b) != 0) return -1;
  return result;
}

}  // namespace

namespace linesvc {

char* StackedNext(LineBlock* b) {
  char* start = b->CmdBuf;
  char* next = b->CmdNext.get();
  // A separator appended to a full buffer is its last byte, so the next
  // command may start at the guard byte, which then ends the stack.
  char* guard = reinterpret_cast<char*>(&b->CmdGuard);
  if (next == guard && b->CmdGuard == 0) return guard;
  if (next < start || next >= start + kBufferBytes) return start;
  return next;
}

}  // namespace linesvc

extern "C" {

int16_t SERPARSECMD(char* out, int16_t length, int16_t fieldMode, LineBlock* b) {
  out[0] = '\0';
  if (b->CmdPending == 0) {
    // A field may not be longer than the command buffer holds.
    const int16_t max = fieldMode ? std::min(length, kCommandLineMax) : kCommandLineMax;
    const int16_t result = SERREADLN(b->CmdBuf, max, 240, 1, b);
    if (result == kReadLost || result == kReadPageOrChat) return -1;
    if (result == kReadIdle) {
      linesvc::HandleInactivity(b);
      return -1;
    }
    if (result == kReadBreak) {
      b->CmdBuf[0] = '\0';
    } else {
      b->IdleStrikes = 0;
    }
    TidyCommandLine(b->CmdBuf);
    b->CmdNext.set(b->CmdBuf);
  }
  const char* p = linesvc::StackedNext(b);
  int16_t count = 0;
  while (count < length + 1 && *p && !IsSeparator(*p)) out[count++] = *p++;
  out[count] = '\0';
  if (*p == '\0') {
    b->CmdPending = 0;
  } else {
    // Past the separator, or past the first character that did not fit.
    b->CmdNext.set(p + 1);
    b->CmdPending = 1;
  }
  return count;
}

int16_t SERGETCMD(char* out, int16_t length, LineBlock* b) { return ReadCommand(out, length, true, b); }

int16_t SERGETICMD(char* out, int16_t length, LineBlock* b) { return ReadCommand(out, length, false, b); }

int16_t SERGETFIELD(char* out, int16_t length, LineBlock* b) {
  const bool stacked = b->CmdPending != 0;
  const int16_t result = SERPARSECMD(out, length, 1, b);
  if (!stacked) SERWRITE("\n\r", b);
  return result;
}

int16_t SERGETCOLORFIELD(char* out, int16_t length, int16_t colour, LineBlock* b) {
  const bool stacked = b->CmdPending != 0;
  if (!stacked && CallerWantsColour(b)) {
    // Paint an input field of the answer's width and put the cursor at its start.
    TRMCOLOR(colour, b);
    const size_t width = static_cast<size_t>(std::max<int16_t>(0, std::min(length, kFieldWidthMax)));
    SERWRITE(std::string(width, ' ').c_str(), b);
    SERWRITE(std::string(width, '\b').c_str(), b);
  }
  const int16_t result = SERPARSECMD(out, length, 1, b);
  if (!stacked) SERWRITE("\n\r", b);
  return result;
}

int16_t SERLOADCMDBUF(char* text, int16_t mode, LineBlock* b) {
  while (IsSeparator(*text)) ++text;
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
  if (len == 0) return 0;
  if (mode < 1 || mode > 3) return b->CmdPending;  // not a known way to load

  char* buf = b->CmdBuf;
  b->CmdGuard = 0;
  std::string saved;
  char* pos = buf;
  if (mode == 1 && b->CmdPending != 0) saved = linesvc::StackedNext(b);
  if (mode == 3 && b->CmdPending != 0) {
    char* next = linesvc::StackedNext(b);
    const size_t room = next < buf + kCommandLineMax ? static_cast<size_t>(buf + kCommandLineMax - next) : 0;
    const size_t rest = strnlen(next, room);
    memmove(buf, next, rest);
    pos = buf + rest;
    *pos++ = ';';  // written even when the buffer is full
  }
  b->CmdNext.set(buf);
  char* const limit = buf + kCommandLineMax;
  for (const char* t = text; *t && pos < limit; ++t) *pos++ = *t;
  if (!saved.empty() && pos < limit) {
    char* separator = pos;
    *pos++ = ';';
    for (const char* t = saved.c_str(); *t && pos < limit; ++t) *pos++ = *t;
    if (pos == separator + 1) pos = separator;  // none of it fitted
  }
  *pos = '\0';  // at most one past the buffer: the guard byte
  b->CmdPending = buf[0] != '\0' ? 1 : 0;
  return b->CmdPending;
}

}  // extern "C"
