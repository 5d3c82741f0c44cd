// The line editor's internal operations and the line-node allocator shared
// by the line lists and the editor (module OS2LED).
#pragma once

#include <cstdint>

#include "records.h"

namespace linesvc::editor {

// A zero-filled node from the low-memory pool. When none can be had the
// process ends: "\nError: Could not allocate text space\n" on standard
// output, exit status 1. Never returns null.
LNTYPE* NewLineNode();
void FreeLineNode(LNTYPE* node);

// The last node of a list (null for the empty list) and the node n steps
// after the head (null when the list is shorter).
LNTYPE* LastLine(LNTYPE* list);
LNTYPE* LineAt(LNTYPE* list, int n);

// One text-entry run, prompts numbered from startLine + 1. Returns the new
// lines (null if none); `added` receives their number, `pendingCommand` a
// menu letter given as a dot command (or 0), `stopped` 1 when the run was cut
// off or, started at line 1, produced nothing.
LNTYPE* EnterLines(int16_t remaining, int16_t startLine, int16_t* pendingCommand, int16_t* added,
                   int16_t* stopped, LineBlock* b);

// Reads one line with echo, editing keys and word wrap. `carry` holds the
// word moved over from the previous line (consumed here, refilled by a wrap).
// 1 = `line` is ready, -1 = input must stop.
int16_t ReadEditorLine(char* carry, char* line, LineBlock* b);

// The search-and-replace dialogue on a node's text (room for 73 characters
// and NUL). 1 = replaced, 0 = not found or no answer.
int16_t ReplaceInLine(char* text, LineBlock* b);

// Enters lines numbered from lineNumber and links them in before that line;
// returns the (possibly new) head.
LNTYPE* InsertLinesBefore(LNTYPE* head, int16_t remaining, int16_t lineNumber,
                          int16_t* pendingCommand, int16_t* added, LineBlock* b);

// Text entry and the menu go on while the caller is connected (or sits at
// the console), has time left and the call has not been ended.
bool CallGoesOn(LineBlock* b);

// Colour change for callers whose record asks for colour.
void Colour(int16_t colour, LineBlock* b);

// The editor's trace points: where a line's call stands, for an observer.
// Fixed numbers, so they keep their meaning from one build to the next.
enum TracePoint : int16_t {
  kTraceGlobalCommand = 101,   // a "/" command is handed to GLOPROCESS
  kTraceAwaitKey = 111,        // text entry waits for a key
  kTraceGotKey = 112,          // text entry has its key
  kTraceAwaitAnswer = 121,     // a question inside a command waits
  kTraceGotAnswer = 122,       // the question has its answer (or gave up)
  kTraceAwaitCommand = 131,    // the menu waits for a command letter
  kTraceGotCommand = 132,      // the menu has its answer
  kTraceMenuDecision = 133,    // the menu carries out a command
};

// Notes this module and the trace point in the line block.
void Trace(LineBlock* b, TracePoint point);

// The menu letters; a letter's position is the command's index.
inline constexpr char kCommandLetters[] = "SADEILCH?";
// The index of a letter (any case), or -1.
int CommandIndex(int letter);

}  // namespace linesvc::editor
