// Showing and emptying the page queue of the caller's own line. Runs on the
// thread that serves the line; PageSem is held while the pages are written,
// so a sender meanwhile waits until the display is done.
#include <algorithm>
#include <string>

#include "linesvc.h"
#include "linesvc/supervise/supervise.h"
#include "platform/sem.h"

namespace {

using linesvc::supervise::BoundedLength;
using linesvc::supervise::Trace;
using linesvc::supervise::WantsColour;

enum Colour : int16_t {
  kGreen = 32,
  kMagenta = 35,
  kCyan = 36,
  kWhite = 37,
  kBrightRed = 95,
  kBrightGreen = 96,
  kYellow = 97,
  kBrightCyan = 100,
  kBrightWhite = 101,
};

enum Kind : int16_t {
  kCallerMessage = 4,
  kLoggedIn = 5,
  kLoggedOff = 6,
  kShortNotice = 7,
  kSysopMessage = 8,
  kHighlightedNotice = 9,
};

enum TracePoint : int16_t {
  kTraceDisplayStart = 1284,
  kTraceLogOffStart = 1344,
  kTraceLogOffEnd = 1350,
  kTracePageStart = 1355,
  kTracePageEnd = 1360,
  kTraceDisplayEnd = 1369,
};

constexpr char kBlankLines[] = "\n\r\n\r";
constexpr char kLineEnd[] = "\n\r";

// One slot's fields, copied out and terminated within their fields.
struct Page {
  int16_t kind;
  bool first_slot;
  std::string sender;
  std::string text;
};

Page ReadSlot(const PageSlot& slot, bool first_slot) {
  Page p{slot.Kind, first_slot, {}, {}};
  p.sender.assign(slot.SenderName, BoundedLength(slot.SenderName, sizeof slot.SenderName));
  if (const char* text = slot.Text.get()) p.text.assign(text, BoundedLength(text, kPageTextSize - 1));
  return p;
}

class PageWriter {
 public:
  explicit PageWriter(LineBlock* b) : b_(b) {}

  void Show(const Page& p) {
    switch (p.kind) {
      case kCallerMessage: return CallerMessage(p);
      case kLoggedIn: return LogNotice(p, " Logged IN on line ", kGreen);
      case kLoggedOff:
        Trace(b_, kTraceLogOffStart);
        LogNotice(p, " Logged OFF of line ", kMagenta);
        Trace(b_, kTraceLogOffEnd);
        return;
      case kShortNotice: return ShortNotice(p);
      case kSysopMessage: return SysopMessage(p);
      case kHighlightedNotice: return HighlightedNotice(p);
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

  void CallerMessage(const Page& p) {
    if (p.first_slot) Write(kBlankLines);
    Write("[ ", kBrightGreen);
    Write(p.sender, kBrightWhite);
    Write(p.text, kBrightGreen);
    Write(kBlankLines);
    Beep();
  }

  void LogNotice(const Page& p, const char* what, int16_t bracket) {
    AdaptiveLead();
    Write("[ ", bracket);
    Write(p.sender, kWhite);
    Write(what, kWhite);
    Write(p.text);
    Write(" ]\n\r", bracket);
  }

  void ShortNotice(const Page& p) {
    if (p.first_slot) Write(kLineEnd);
    Write("[ ", kBrightGreen);
    Write(p.sender, kBrightWhite);
    Write(p.text, kBrightWhite);
    Write(" ]\n\r", kBrightGreen);
    Beep();
  }

  void SysopMessage(const Page& p) {
    if (p.first_slot) Write(kBlankLines);
    Write(":: Message From System Operator ::\n\r\n\r", kBrightRed);
    Write(p.text, kBrightRed);
    Write(kBlankLines);
    Beep();
  }

  void HighlightedNotice(const Page& p) {
    if (p.first_slot) AdaptiveLead();
    Write("[ ", kCyan);
    SERMULTICOLWRITE(p.text.c_str(), '{', '}', kCyan, kWhite, b_);
    Write(" ]\n\r", kCyan);
    Beep();
  }

  void PlainPage(const Page& p) {
    if (p.first_slot) Write(kBlankLines);
    Write(p.sender, kBrightWhite);
    Write(" is paging you: ", kYellow);
    Write(p.text, kBrightCyan);
    Write(kBlankLines);
    Beep();
  }

  LineBlock* b_;
};

}  // namespace

extern "C" int16_t USEDISPLAYPAGE(LineBlock* b) {
  if (b->PagePending == 0) return 0;
  Trace(b, kTraceDisplayStart);
  const int16_t colour = b->CurColour;

  platform::SemRequest(&b->PageSem, platform::kWaitForever);
  PageWriter writer(b);
  for (int k = 0; k < kPageSlots; ++k) {
    PageSlot& slot = b->PageSlots[k];
    if (slot.InUse == 0) continue;
    writer.Show(ReadSlot(slot, k == 0));
    slot.InUse = 0;
  }
  b->PagePending = 0;
  platform::SemClear(&b->PageSem);

  Trace(b, kTraceDisplayEnd);
  if (WantsColour(b)) TRMCOLOR(colour, b);
  return 1;
}
