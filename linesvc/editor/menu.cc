// The line editor's entry points and its menu: save, abort, delete, edit by
// search and replace, insert, list, continue and help, on a line list.
//
// Map: questions inside a command (repeated until answered); the commands
// (delete, edit, list, help, abort); taking the next command letter; the
// search-and-replace of one line; LNEDIT and LINEEDIT, the menu loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "linesvc.h"
#include "linesvc/editor/editor.h"

namespace {

using namespace linesvc::editor;

// Used as snprintf's size less one in ReplaceInLine, so an edited line keeps at most 70 characters
// and any longer result is cut.
constexpr int kEditedLineWidth = 70;
constexpr int16_t kSearchLength = 65;
constexpr int16_t kMenuAnswerLength = 10;
constexpr int16_t kConfirmLength = 1;
constexpr int16_t kLineNumberLength = 8;

constexpr int16_t kPromptColour = kColourBrightGreen;
constexpr int16_t kHighlightColour = kColourBrightWhite;
constexpr int16_t kTextColour = kColourBrightCyan;
constexpr int16_t kNoticeColour = kColourYellow;
constexpr int16_t kErrorColour = kColourBrightRed;
constexpr int16_t kListNumberColour = kColourMagenta;

// The values are the indices that LNEDIT switches on and stores in Checkpoint, so their order must
// match what CommandIndex returns; kHelp and kHelpToo both fall to the default branch and show the
// help.
enum Command { kSave, kAbort, kDelete, kEdit, kInsert, kList, kContinue, kHelp, kHelpToo };

// A question inside a command is asked again while no answer is taken and
// the call goes on. False when it was given up.
template <typename Ask>
bool AskUntilAnswered(Ask ask, LineBlock* b) {
  // Each try is bracketed by traces. An unanswered question is asked again until it is answered or
  // the call ends.
  for (;;) {
    Trace(b, kTraceAwaitAnswer);
    const bool answered = ask();
    Trace(b, kTraceGotAnswer);
    if (answered) return true;
    if (!CallGoesOn(b)) return false;
  }
}

bool AskCommand(const char* prompt, char* answer, int16_t length, LineBlock* b) {
  return AskUntilAnswered(
      [&] {
        SERPROMPT(prompt, kPromptColour, b);
        Colour(kTextColour, b);
        // A negative result from SERGETCMD means no answer was taken, so this try counts as
        // unanswered.
        return SERGETCMD(answer, length, b) >= 0;
      },
      b);
}

// A line number asked for, read as a decimal number; nothing when the
// question was given up.
std::optional<int> AskLineNumber(const char* prompt, LineBlock* b) {
  // The buffer is zeroed, with room past the asked length. atoi turns a non-numeric answer such as
  // "abc" into 0, which ValidLine rejects, and reads "3x" as 3.
  char answer[kLineNumberLength + 2] = {};
  if (!AskCommand(prompt, answer, kLineNumberLength, b)) return std::nullopt;
  return atoi(answer);
}

bool ValidLine(int n, int16_t lineCount, LNTYPE* head) {
  // Checks the node as well as the count, so a count out of step with the list cannot reach past
  // its end.
  return n >= 1 && n <= lineCount && LineAt(head, n - 1) != nullptr;
}

void Complain(const char* text, LineBlock* b) {
  Colour(kErrorColour, b);
  SERWRITE(text, b);
  Colour(kTextColour, b);
}

// A line's text, formatted "%s\n\r", in the text colour. `text` has room
// for the line end.
void WriteLineOfText(char* text, LineBlock* b) {
  const size_t len = strlen(text);
  memcpy(text + len, "\n\r", 3);
  SERCOLORWRITE(text, kTextColour, b);
  text[len] = '\0';
}

void NoSuchLine(LineBlock* b) { Complain("\r\nSorry, that line does not exist!\n\r", b); }

LNTYPE* DeleteLine(LNTYPE* head, int16_t* lineCount, LineBlock* b) {
  const std::optional<int> asked = AskLineNumber("\r\nDelete which line? ", b);
  if (!asked) return head;
  const int n = *asked;
  if (!ValidLine(n, *lineCount, head)) {
    NoSuchLine(b);
    return head;
  }
  // Refusing to remove the last line keeps head from ever becoming null.
  if (*lineCount == 1) {
    Complain("\r\nSorry, you can't delete the only line left!\n\r", b);
    return head;
  }
  LNTYPE* gone;
  if (n == 1) {
    gone = head;
    head = head->NextLine.get();
  } else {
    LNTYPE* before = LineAt(head, n - 2);
    gone = before->NextLine.get();
    before->NextLine.set(gone->NextLine.get());
  }
  // The node is freed only after it has been unlinked from the list.
  FreeLineNode(gone);
  --*lineCount;
  char text[40];
  snprintf(text, sizeof text, "\n\rLine %d deleted!\n\r", n);
  SERCOLORWRITE(text, kNoticeColour, b);
  Colour(kTextColour, b);
  return head;
}

void EditLine(LNTYPE* head, int16_t lineCount, LineBlock* b) {
  const std::optional<int> asked = AskLineNumber("\r\nLine number to edit: ", b);
  if (!asked) return;
  const int n = *asked;
  if (!ValidLine(n, lineCount, head)) {
    NoSuchLine(b);
    return;
  }
  LNTYPE* node = LineAt(head, n - 1);
  ReplaceInLine(node->LineText, b);
  // The length is recounted whether or not a replacement happened, bounded by kLineTextMax.
  node->LineLength = static_cast<int16_t>(strnlen(node->LineText, kLineTextMax));
}

LNTYPE* InsertLines(LNTYPE* head, int16_t maxLines, int16_t* lineCount, int16_t* pending,
                    LineBlock* b) {
  const std::optional<int> asked = AskLineNumber("\n\rInsert text before what line? ", b);
  if (!asked) return head;
  const int n = *asked;
  if (!ValidLine(n, *lineCount, head)) {
    NoSuchLine(b);
    return head;
  }
  int16_t added = 0;
  // Room left is maxLines minus the current count, e.g. 50 − 48 = 2 lines. A menu letter typed
  // during entry lands in pending, and TakeCommand runs it next.
  head = InsertLinesBefore(head, static_cast<int16_t>(maxLines - *lineCount),
                           static_cast<int16_t>(n), pending, &added, b);
  SERWRITE("\n\r", b);
  *lineCount = static_cast<int16_t>(*lineCount + added);
  return head;
}

void ListLines(LNTYPE* head, LineBlock* b) {
  int number = 1;
  for (LNTYPE* n = head; n != nullptr; n = n->NextLine.get(), ++number) {
    char label[16];
    snprintf(label, sizeof label, "%2d:", number);
    SERCOLORWRITE(label, kListNumberColour, b);
    SERWRITE(" ", b);
    // One byte more than LineText, because a full line may have no terminator of its own.
    char text[sizeof n->LineText + 1] = {};
    memcpy(text, n->LineText, strnlen(n->LineText, sizeof n->LineText));
    SERCOLORWRITE(text, kTextColour, b);
    SERWRITE("\n\r", b);
  }
}

// False when the entry was cut off: the text is then to be discarded.
bool ContinueLines(LNTYPE*& head, int16_t maxLines, int16_t* lineCount, int16_t* pending,
                   LineBlock* b) {
  int16_t added = 0, stopped = 0;
  // The room left and the number of lines before the new ones are passed, as InsertLinesBefore
  // does with lineNumber − 1.
  LNTYPE* more = EnterLines(static_cast<int16_t>(maxLines - *lineCount), *lineCount, pending,
                            &added, &stopped, b);
  if (more != nullptr) {
    // New lines go after the last node; with an empty list they become the head.
    if (LNTYPE* last = LastLine(head)) {
      last->NextLine.set(more);
    } else {
      head = more;
    }
  }
  *lineCount = static_cast<int16_t>(*lineCount + added);
  if (stopped != 0) return false;
  SERWRITE("\r\n", b);
  return true;
}

void Help(LineBlock* b) {
  Colour(kHighlightColour, b);
  for (const char* line : {"<C> Continue - add more lines\n\r", "<I> Insert text before...\n\r",
                           "<D> Delete a line\n\r", "<E> Edit a line\n\r",
                           "<L> List the message\n\r", "<S> Save message\n\r",
                           "<A> Abort without saving\n\r", "<H> Help - display this menu\n\r"}) {
    SERWRITE(line, b);
  }
}

// True when the caller confirmed the abort.
bool ConfirmAbort(LineBlock* b) {
  char answer[kConfirmLength + 2] = {};
  const bool answered = AskUntilAnswered(
      [&] {
        SERMULTICOLPROMPT("\r\nAbort without saving work, [Y]es, [N]o? ", '[', ']', kPromptColour,
                          kHighlightColour, b);
        Colour(kTextColour, b);
        return SERGETCMD(answer, kConfirmLength, b) >= 0;
      },
      b);
  // Only an answer beginning with 'Y' confirms; a given-up question or any other answer keeps the
  // text.
  return answered && answer[0] == 'Y';
}

// The menu letter to run: the pending one, or the caller's answer (0 when no
// answer was taken).
int TakeCommand(int16_t& pending, LineBlock* b) {
  // A letter left pending by line entry runs without a prompt and is cleared, so it runs once.
  if (pending != 0) {
    const int letter = pending;
    pending = 0;
    return letter;
  }
  SERMULTICOLPROMPT("\n\r[S]ave, [A]bort, [D]elete, [E]dit, [I]nsert, [L]ist, [C]ontinue", '[', ']',
                    kPromptColour, kHighlightColour, b);
  SERMULTICOLPROMPT("\n\rSelect Edit Option [S,A,D,E,I,L,C,H,?]: ", '[', ']', kPromptColour,
                    kHighlightColour, b);
  Colour(kTextColour, b);
  char answer[kMenuAnswerLength + 2] = {};
  Trace(b, kTraceAwaitCommand);
  const int16_t got = SERGETCMD(answer, kMenuAnswerLength, b);
  Trace(b, kTraceGotCommand);
  // Returning -1 sends LNEDIT back to its CallGoesOn check.
  if (got < 0) return -1;
  // Read as unsigned so a letter above 127 cannot turn negative and look like the "no answer" -1.
  return static_cast<unsigned char>(answer[0]);
}

}  // namespace

namespace linesvc::editor {

int16_t ReplaceInLine(char* text, LineBlock* b) {
  // The node's text as it stands, with room for the line end written after it.
  char line[kLineTextMax + 3] = {};
  // The copy is bounded by kLineTextMax because the node's text may fill its array without a
  // terminator.
  memcpy(line, text, strnlen(text, kLineTextMax));
  Colour(kHighlightColour, b);
  SERWRITE("\n\rTo edit this line first enter the string of text you wish to change.", b);
  SERWRITE("\n\rThen, when prompted, enter the string of text you want to replace it.", b);
  SERWRITE("\n\rHitting [ENTER] at the second prompt will delete the first string.\n\r\n\r", b);
  SERCOLORWRITE("\n\rOld: ", kHighlightColour, b);
  WriteLineOfText(line, b);

  char search[kSearchLength + 2] = {};
  char replacement[kSearchLength + 2] = {};
  auto ask = [&](const char* prompt, char* answer) {
    return AskUntilAnswered(
        [&] {
          SERPROMPT(prompt, kPromptColour, b);
          Colour(kTextColour, b);
          return SERGETSTR(answer, kSearchLength, b) >= 0;
        },
        b);
  };
  // If either question is given up, the line is left unchanged and 0 is returned. An empty
  // replacement removes the searched text.
  if (!ask("\n\rReplace: ", search) || !ask("With: ", replacement)) return 0;

  // Only the first match is replaced: in "the cat sat", "cat" with "dog" gives "the dog sat".
  const char* match = strstr(line, search);
  if (match == nullptr) {
    SERCOLORWRITE("\r\nText not found in old line!\n\r", kNoticeColour, b);
    Colour(kTextColour, b);
    return 0;
  }
  // Before the match, the replacement, after the match; cut to the width.
  char edited[kLineTextMax + 3] = {};
  // The prefix is printed with %.*s, taking the match's offset in characters (4 in the example),
  // then the replacement, then what follows the match.
  snprintf(edited, kEditedLineWidth + 1, "%.*s%s%s", static_cast<int>(match - line), line,
           replacement, match + strlen(search));
  // The whole text array is cleared first, so no tail of a longer old line survives after the
  // shorter new one.
  memset(text, 0, kLineTextMax + 1);
  memcpy(text, edited, strlen(edited));

  Colour(kListNumberColour, b);
  SERWRITE("\n\rNew: ", b);
  WriteLineOfText(edited, b);
  return 1;
}

LNTYPE* InsertLinesBefore(LNTYPE* head, int16_t remaining, int16_t lineNumber,
                          int16_t* pendingCommand, int16_t* added, LineBlock* b) {
  int16_t stopped = 0;
  LNTYPE* lines = EnterLines(remaining, static_cast<int16_t>(lineNumber - 1), pendingCommand, added,
                             &stopped, b);
  // When nothing was entered, the list and its head are unchanged.
  if (lines == nullptr) return head;
  LNTYPE* last = LastLine(lines);
  if (lineNumber == 1) {
    last->NextLine.set(head);
    return lines;
  }
  LNTYPE* before = LineAt(head, lineNumber - 2);
  last->NextLine.set(before->NextLine.get());
  before->NextLine.set(lines);
  return head;
}

}  // namespace linesvc::editor

extern "C" {

int16_t LNEDIT(LNTYPE** listOut, LNTYPE* list, int16_t maxLines, int16_t pendingCommand,
               int16_t* lineCount, LineBlock* b) {
  SERWRITE("\r\n", b);
  LNTYPE* head = list;
  int16_t pending = pendingCommand;
  // The loop ends when the call does, and the list is handed back as edited so far.
  while (CallGoesOn(b)) {
    const int letter = TakeCommand(pending, b);
    // No answer taken; the call's state is checked again before the next prompt.
    if (letter < 0) continue;
    SERWRITE("\r\n", b);
    Trace(b, kTraceMenuDecision);
    const int command = CommandIndex(letter);
    if (command < 0) {
      SERCOLORWRITE("\n\rSorry, the command you entered is not valid. Please", kNoticeColour, b);
      SERMULTICOLWRITE("\n\rtry again or enter {H} for Help.\n\r", '{', '}', kNoticeColour,
                       kHighlightColour, b);
      continue;
    }
    // Records the chosen command's index in the line block.
    b->Checkpoint = static_cast<uint8_t>(command);
    switch (command) {
      case kSave:
        *listOut = head;
        return 1;
      case kAbort:
        // An abort hands the list back with the count set to 0, and LINEEDIT then frees it.
        if (ConfirmAbort(b)) {
          *lineCount = 0;
          *listOut = head;
          return 1;
        }
        break;
      case kDelete:
        head = DeleteLine(head, lineCount, b);
        break;
      case kEdit:
        EditLine(head, *lineCount, b);
        break;
      case kInsert:
        head = InsertLines(head, maxLines, lineCount, &pending, b);
        break;
      case kList:
        ListLines(head, b);
        break;
      case kContinue:
        // A cut-off continuation is treated like an abort: count 0, list handed back.
        if (!ContinueLines(head, maxLines, lineCount, &pending, b)) {
          *lineCount = 0;
          *listOut = head;
          return 1;
        }
        break;
      default:
        Help(b);
        break;
    }
  }
  *listOut = head;
  return 1;
}

int16_t LINEEDIT(LNTYPE** listOut, int16_t maxLines, LineBlock* b) {
  int16_t pending = 0, count = 0, stopped = 0;
  LNTYPE* list = EnterLines(maxLines, 0, &pending, &count, &stopped, b);
  // Entry cut off before any line was typed: there is nothing to free.
  if (stopped != 0 && list == nullptr) {
    *listOut = nullptr;
    return 1;
  }
  if (stopped == 0) {
    // While CmdPending is set, SERPROMPT and SERMULTICOLPROMPT print nothing; clearing it lets the
    // menu's prompts appear.
    b->CmdPending = 0;
    // LNEDIT writes the possibly new head back into list.
    LNEDIT(&list, list, maxLines, pending, &count, b);
  }
  // Return 2 means discarded: a count of 0 (abort or cut-off) or an entry stopped before the menu.
  // 0 hands over the saved list and 1 means nothing was entered.
  if (count == 0 || stopped != 0) {
    FREELNTYPE(list);
    *listOut = nullptr;
    return 2;
  }
  *listOut = list;
  return 0;
}

}  // extern "C"
