// The line editor's internal operations and the line-node allocator shared
// by the line lists and the editor (module OS2LED).
#pragma once

#include <cstdint>
#include <source_location>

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

// Notes this module and the source line of the current step in the line
// block, for an observer of the line.
void Trace(LineBlock* b, std::source_location at = std::source_location::current());

// The menu letters; a letter's position is the command's index.
inline constexpr char kCommandLetters[] = "SADEILCH?";
// The index of a letter (any case), or -1.
int CommandIndex(int letter);

}  // namespace linesvc::editor
