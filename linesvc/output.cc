// The output path: the fan-out of bytes to the serial port, the sysop's
// screen and a linked line; text output with line-end handling, line
// counting and the More prompt; colour markup.
#include <span>
#include <string_view>

#include "line_words.h"
#include "installation/segments.h"
#include "linesvc.h"
#include "linesvc/caller.h"
#include "linesvc/output.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/screen.h"
#include "platform/sem.h"
#include "platform/serial_device.h"

namespace linesvc {
namespace {

constexpr int32_t kLinkLimitMs = 2000;
constexpr int32_t kMoreTimeLimitSeconds = 180;
constexpr int16_t kMoreColour = kColourBrightWhite;
constexpr int16_t kMoreAltColour = kColourYellow;
constexpr std::string_view kMorePrompt = "..More [Y,n]..";
constexpr std::string_view kLineEnd = "\r\n";

// The largest piece handed to OUTPUTALL at once: fits its 16-bit length and
// is a multiple of every chunk size, so splitting moves no chunk boundary.
constexpr size_t kMaxPiece = 32760;

// Bytes per chunk: small pieces where the sysop watches a slow line, so the
// screen follows the caller's modem; 4 on a linked line.
int ChunkSize(const LineBlock* b) {
  if (b->LinkLine != kNoLink) return 4;
  if (lineword::SysopWatch::Load(b) != 0 && b->LocalCall == 0) {
    // A speed of 19200 bit/s and above does not fit a signed 16-bit field;
    // the field is read as unsigned so those lines count as fast.
    const auto baud = static_cast<uint16_t>(b->BaudRate);
    if (baud <= 1200) return 3;
    if (baud == 2400) return 6;
    return 10;
  }
  return 40;
}

// Copies a chunk to the linked line: its serial port, or the screen when the
// link goes to the console line. Skipped when the link is busy for 2 s.
void Mirror(const char* chunk, int16_t n, LineBlock* b) {
  if (platform::SemRequest(&b->LinkSem, kLinkLimitMs) != platform::kNoError) return;
  LineBlock* linked = b->LinkBlock.get();
  if (linked != nullptr && b->LinkLine != kNoLink) {
    if (linked->LineNo != 0) {
      OUTPUTCOM(chunk, n, linked);
    } else {
      OUTPUTSCREEN(chunk, n, linked);
    }
  }
  platform::SemClear(&b->LinkSem);
}

// Counts a line end for paging; false when the caller answered "n" at the
// More prompt it brought up.
bool CountLineEnd(LineBlock* b) {
  ++b->LineEnds;
  Send(kLineEnd, b);
  const int page = PageLength(b);
  if (lineword::MoreEnabled::Load(b) == 0 || page == 0) return true;
  ++b->PageLines;
  if (b->PageLines != page - 1) return true;
  return SERPAUSE(b) != 0;
}

void WriteRun(std::string_view run, LineBlock* b) {
  if (run.empty()) return;
  b->LineEnds = 0;
  Send(run, b);
}

bool IsLineEndChar(char c) { return c == '\r' || c == '\n'; }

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

void Send(std::string_view bytes, LineBlock* b) {
  while (!bytes.empty()) {
    const size_t n = bytes.size() < kMaxPiece ? bytes.size() : kMaxPiece;
    OUTPUTALL(bytes.data(), static_cast<int16_t>(n), b);
    bytes.remove_prefix(n);
  }
}

int16_t WriteText(std::string_view text, LineBlock* b) {
  int16_t result = 1;
  size_t run_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsLineEndChar(text[i])) {
      ++i;
      continue;
    }
    WriteRun(text.substr(run_start, i - run_start), b);
    ++i;
    // A second line-end character belongs to the same line end.
    if (i < text.size() && IsLineEndChar(text[i])) ++i;
    if (!CountLineEnd(b)) result = 0;
    run_start = i;
  }
  WriteRun(text.substr(run_start), b);
  return result;
}

int16_t ColourWrite(std::string_view text, int16_t colour, LineBlock* b) {
  if (CallerWantsColour(b)) TRMCOLOR(colour, b);
  return WriteText(text, b);
}

}  // namespace linesvc

extern "C" {

int16_t OUTPUTALL(const char* text, int16_t length, LineBlock* b) {
  if (text == nullptr || length <= 0) return 1;
  const int chunk = linesvc::ChunkSize(b);
  for (int16_t done = 0; done < length;) {
    const auto n = static_cast<int16_t>(length - done < chunk ? length - done : chunk);
    const char* piece = text + done;
    if (b->LocalCall == 0) OUTPUTCOM(piece, n, b);
    if (b->LocalCall != 0 || lineword::SysopWatch::Load(b) != 0) OUTPUTSCREEN(piece, n, b);
    if (b->LinkLine != kNoLink) linesvc::Mirror(piece, n, b);
    done = static_cast<int16_t>(done + n);
  }
  return 1;
}

uint16_t OUTPUTCOM(const char* text, int16_t length, LineBlock* b) {
  if (text == nullptr || length <= 0) return platform::kNoError;
  const auto wanted = static_cast<size_t>(length);
  size_t written = 0;
  uint16_t rc = platform::DeviceWrite(b->ComHandle, text, wanted, &written);
  if (rc != platform::kNoError && written < wanted) {
    // A transmitter held by flow control: release it and try the rest once.
    SERSIMULATEXON(b);
    size_t again = 0;
    rc = platform::DeviceWrite(b->ComHandle, text + written, wanted - written, &again);
  }
  return rc;
}

int16_t OUTPUTSCREEN(const char* text, int16_t length, LineBlock* b) {
  if (text == nullptr || length <= 0) return 0;
  GisRecord* gis = b->Gis.get();
  if (gis == nullptr) return 0;
  platform::ScreenState* screen = install::ScreenHolding(gis);
  if (screen == nullptr) return 0;
  // Another line writing to the screen: this copy is dropped, never waited for.
  if (platform::SemRequest(&gis->ConsoleSem, platform::kNoWait) != platform::kNoError) return 0;
  platform::Screen(screen).WriteTeletype(
      std::span(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length)));
  platform::SemClear(&gis->ConsoleSem);
  return 0;
}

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
