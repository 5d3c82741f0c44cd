// Showing and emptying the page queue of the caller's own line. Runs on the
// thread that serves the line; PageSem is held while the pages are written,
// so a sender meanwhile waits until the display is done.
#include <algorithm>
#include <string>

#include "line_words.h"
#include "linesvc.h"
#include "linesvc/supervise/supervise.h"
#include "platform/sem.h"

namespace {

using linesvc::supervise::BoundedLength;
using linesvc::supervise::Trace;

// Numbers handed to Trace around the whole display, the log-off notice and pages of unknown kind.
enum TracePoint : int16_t {
  kTraceDisplayStart = 1284,
  kTraceLogOffStart = 1344,
  kTraceLogOffEnd = 1350,
  kTracePageStart = 1355,
  kTracePageEnd = 1360,
  kTraceDisplayEnd = 1369,
};

// Line ends here are LF then CR; WriteText counts LF followed by CR as one line end, so "\n\r\n\r"
// makes two.
constexpr char kBlankLines[] = "\n\r\n\r";
constexpr char kLineEnd[] = "\n\r";

// One slot's fields, copied out and terminated within their fields.
struct Page {
  int16_t kind;
  bool first_slot;
  std::string sender;
  std::string text;
};

// The sender is cut at its field size and the text at kPageTextSize - 1 bytes or its first NUL; a
// slot with no text buffer gives empty text.
Page ReadSlot(const PageSlot& slot, bool first_slot) {
  Page p{slot.Kind, first_slot, {}, {}};
  p.sender.assign(slot.SenderName, BoundedLength(slot.SenderName, sizeof slot.SenderName));
  if (const char* text = slot.Text.get()) p.text.assign(text, BoundedLength(text, kPageTextSize - 1));
  return p;
}

class PageWriter {
 public:
  explicit PageWriter(LineBlock* b) : b_(b) {}

  // Any kind not listed is written as a plain page between its two traces.
  void Show(const Page& p) {
    switch (p.kind) {
      case kMessageFromCaller: return CallerMessage(p);
      case kNoticeLoggedOn: return LogNotice(p, " Logged IN on line ", kColourGreen);
      case kNoticeLoggedOff:
        Trace(b_, kTraceLogOffStart);
        LogNotice(p, " Logged OFF of line ", kColourMagenta);
        Trace(b_, kTraceLogOffEnd);
        return;
      case kNoticeShort: return ShortNotice(p);
      case kMessageFromSysop: return SysopMessage(p);
      case kNoticeHighlighted: return HighlightedNotice(p);
      default:
        Trace(b_, kTracePageStart);
        PlainPage(p);
        Trace(b_, kTracePageEnd);
        return;
    }
  }

 private:
  void Write(const std::string& s) { SERWRITE(s.c_str(), b_); }
  void Write(const char* s) { SERWRITE(s, b_); }
  void Write(const std::string& s, int16_t colour) { SERCOLORWRITE(s.c_str(), colour, b_); }
  void Write(const char* s, int16_t colour) { SERCOLORWRITE(s, colour, b_); }
  void Beep() { TRMBEEP(b_); }

  // "\n\r" when the line already stands at the start of a line, else a blank line too.
  void AdaptiveLead() { Write(b_->LineEnds != 0 ? kLineEnd : kBlankLines); }

  // first_slot is true only for slot 0, so only a page in that slot gets the leading blank lines;
  // later pages follow the previous page's trailing ones.
  void CallerMessage(const Page& p) {
    if (p.first_slot) Write(kBlankLines);
    Write("[ ", kColourBrightGreen);
    Write(p.sender, kColourBrightWhite);
    Write(p.text, kColourBrightGreen);
    Write(kBlankLines);
    Beep();
  }

  void LogNotice(const Page& p, const char* what, int16_t bracket) {
    AdaptiveLead();
    Write("[ ", bracket);
    Write(p.sender, kColourWhite);
    Write(what, kColourWhite);
    Write(p.text);
    Write(" ]\n\r", bracket);
  }

  void ShortNotice(const Page& p) {
    if (p.first_slot) Write(kLineEnd);
    Write("[ ", kColourBrightGreen);
    Write(p.sender, kColourBrightWhite);
    Write(p.text, kColourBrightWhite);
    Write(" ]\n\r", kColourBrightGreen);
    Beep();
  }

  void SysopMessage(const Page& p) {
    if (p.first_slot) Write(kBlankLines);
    Write(":: Message From System Operator ::\n\r\n\r", kColourBrightRed);
    Write(p.text, kColourBrightRed);
    Write(kBlankLines);
    Beep();
  }

  void HighlightedNotice(const Page& p) {
    if (p.first_slot) AdaptiveLead();
    Write("[ ", kColourCyan);
    // Text between '{' and '}' comes out white and the rest cyan; "a{b}c" writes "a" cyan, "b"
    // white, "c" cyan.
    SERMULTICOLWRITE(p.text.c_str(), '{', '}', kColourCyan, kColourWhite, b_);
    Write(" ]\n\r", kColourCyan);
    Beep();
  }

  void PlainPage(const Page& p) {
    if (p.first_slot) Write(kBlankLines);
    Write(p.sender, kColourBrightWhite);
    Write(" is paging you: ", kColourYellow);
    Write(p.text, kColourBrightCyan);
    Write(kBlankLines);
    Beep();
  }

  LineBlock* b_;
};

}  // namespace

// Returns 0 without taking PageSem when no page is pending, and 1 after showing the queue. The
// colour current on entry is kept because each coloured write switches it.
extern "C" int16_t USEDISPLAYPAGE(LineBlock* b) {
  if (lineword::PagePending::Load(b) == 0) return 0;
  Trace(b, kTraceDisplayStart);
  const int16_t colour = b->CurColour;

  // Held while every in-use slot is shown and freed and PagePending is cleared, so a page queued
  // after release sets the flag again for the next call.
  platform::SemRequest(&b->PageSem, platform::kWaitForever);
  PageWriter writer(b);
  for (int k = 0; k < kPageSlots; ++k) {
    PageSlot& slot = b->PageSlots[k];
    if (slot.InUse == 0) continue;
    writer.Show(ReadSlot(slot, k == 0));
    // A slot is freed only after it is shown.
    slot.InUse = 0;
  }
  lineword::PagePending::Store(b, 0);
  platform::SemClear(&b->PageSem);

  Trace(b, kTraceDisplayEnd);
  // Puts back the colour saved on entry, only for a caller who takes colour.
  if (CallerWantsColour(b)) TRMCOLOR(colour, b);
  return 1;
}
