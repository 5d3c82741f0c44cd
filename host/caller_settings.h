// What callers may change about themselves: the terminal questions (asked
// at the start of every call and again from the settings menu), and the
// settings menu of the main menu (password, terminal, city).
#pragma once

#include <cstdint>

#include "host/caller_prompts.h"
#include "host/services.h"

namespace host {

struct TerminalChoice {
  uint8_t colour = kUserColorAnsi;
  uint8_t page_length = 24;
};

// Asks whether the terminal shows ANSI colour, which character set it
// wants (where the line can translate) and its screen length, and puts the
// answers into effect on the line at once. False when the call ended.
bool AskTerminal(CallerPrompts& io, const CallerLine& line, TerminalChoice* choice);

// The terminal as the caller's front told it (an SSH terminal request),
// put into effect on the line like the answers to the questions; false when
// the front does not know it and the questions are to be asked.
bool TerminalFromFront(const CallerLine& line, TerminalChoice* choice);

// The settings menu: change the password (the current one first), the
// terminal answers, the city. Stored changes go to the user database at
// once and to the caller's record on the line.
void SettingsMenu(BoardServices& board, const CallerLine& line);

}  // namespace host
