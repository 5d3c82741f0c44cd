#include "host/console_messages.h"

#include "host/console_dialogs.h"
#include "linesvc.h"
#include "record_values.h"

namespace host {
namespace {

constexpr int kTextLength = 66;  // what the dialogue's field holds
constexpr char kBroadcastLead[] = "{Notice from the SysOp:} ";

// Why a page did not go (USEADDPAGE's results).
std::string Refusal(int16_t rc) {
  switch (rc) {
    case kPageRefused: return "cannot take pages now";
    case kPageForgotten: return "refuses pages";
    case kPageNoCaller: return "has no caller";
    // Results with no wording are shown with their number.
    default: return "refused it (" + std::to_string(rc) + ")";
  }
}

std::string SendTo(BoardServices& board, int line, std::string text, int16_t kind, const char* what) {
  install::Installation& inst = board.installation();
  if (line < 1 || line >= inst.lines()) return std::string(what) + ": there is no line " + std::to_string(line);
  const std::string label = LineLabel(board, line);
  const int16_t rc = USEADDPAGE(text.data(), static_cast<int16_t>(line), kind, nullptr, inst.Block(0));
  // A result of 0 means the page was queued.
  if (rc != 0) return std::string(what) + " not sent: " + label + " " + Refusal(rc);
  return std::string(what) + " sent to " + label;
}

// A line, then a text; nothing is sent when the sysop escapes either.
void LineAndText(BoardServices& board, const char* title,
                 std::string (*send)(BoardServices&, int, std::string)) {
  const int line = ChooseLine(board, title);
  if (line < 0) return;
  std::optional<std::string> text;
  {
    ConsoleBox box(78, 3, 9, std::string(title) + "to " + LineLabel(board, line) + " ");
    text = box.Field(0, "Text: ", kTextLength);
  }
  // Escape or an empty text sends nothing and logs nothing.
  if (text && !text->empty()) board.Log(send(board, line, *text));
}

}  // namespace

std::string SysopPage(BoardServices& board, int line, std::string text) {
  return SendTo(board, line, std::move(text), kPageFromSysop, "Page");
}

std::string SysopMessage(BoardServices& board, int line, std::string text) {
  return SendTo(board, line, std::move(text), kMessageFromSysop, "Message");
}

std::string SysopBroadcast(BoardServices& board, std::string text) {
  install::Installation& inst = board.installation();
  int reached = 0;
  for (int line = 1; line < inst.lines(); ++line) {
    if (!CallerOn(board, line)) continue;
    std::string page = kBroadcastLead + text;
    // Only lines where USEADDPAGE returned 0 are counted; refusals are skipped without a word.
    if (USEADDPAGE(page.data(), static_cast<int16_t>(line), kNoticeHighlighted, nullptr, inst.Block(0)) == 0) {
      ++reached;
    }
  }
  // One caller reads "1 caller", any other count "callers".
  return "Notice sent to " + std::to_string(reached) + (reached == 1 ? " caller" : " callers");
}

std::string SysopInputBreak(BoardServices& board, int line) {
  install::Installation& inst = board.installation();
  if (!CallerOn(board, line)) return "Break: " + LineLabel(board, line) + " has no caller";
  // The flag goes on the line's block first; the wake then lets the line act on it.
  inst.Block(line)->InputBreak = 1;
  inst.Wake(line);
  return "Break into the input of " + LineLabel(board, line);
}

void PageDialogue(BoardServices& board) { LineAndText(board, " Page ", SysopPage); }

void MessageDialogue(BoardServices& board) { LineAndText(board, " Operator Message ", SysopMessage); }

void BroadcastDialogue(BoardServices& board) {
  std::optional<std::string> text;
  {
    ConsoleBox box(78, 3, 9, " Notice to Every Caller ");
    text = box.Field(0, "Text: ", kTextLength);
  }
  if (text && !text->empty()) board.Log(SysopBroadcast(board, *text));
}

void InputBreakDialogue(BoardServices& board) {
  const int line = ChooseLine(board, " Break Into Input ");
  // ChooseLine gives -1 for no line, and then nothing is logged.
  if (line > 0) board.Log(SysopInputBreak(board, line));
}

}  // namespace host
