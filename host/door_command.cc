/*
 * Maps drop file names to their kinds and back, splits blank-separated text into words, and checks
 * and expands an argument's % placeholders. PlaceholderProblem and ExpandPlaceholders read
 * placeholders the same way, so an argument that passes the check has every placeholder replaced.
 * JoinDoorCommand packs a program and its expanded arguments into one string for the environment,
 * and SplitDoorCommand, used by door_exec, takes it apart again.
 */
#include "host/door_command.h"

#include <cctype>
#include <string>

namespace host {
namespace {

// Both lookups below scan this one table, so a kind added here is known by name and by kind alike.
constexpr struct {
  DropFile kind;
  const char* name;
} kDropFiles[] = {
    {DropFile::kDoorSys, "DOOR.SYS"},
    {DropFile::kDoor32Sys, "DOOR32.SYS"},
    {DropFile::kDorinfo1Def, "DORINFO1.DEF"},
};

// Compares without regard to case, so "door32.sys" matches "DOOR32.SYS". Each char goes to
// unsigned char first because toupper is undefined for negative values other than EOF.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

DropFile DropFileNamed(std::string_view name) {
  for (const auto& d : kDropFiles) {
    if (SameLetters(name, d.name)) return d.kind;
  }
  return DropFile::kNone;
}

const char* DropFileName(DropFile kind) {
  for (const auto& d : kDropFiles) {
    if (d.kind == kind) return d.name;
  }
  return "";
}

// Only space and tab count as blanks, and runs of them give no empty words: "a  b\t" gives {"a",
// "b"}, while empty or all-blank text gives an empty vector.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // The i > start test skips the empty span that trailing blanks leave.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string PlaceholderProblem(std::string_view argument, DropFile drop_file) {
  for (size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] != '%') continue;
    // Checked before the letter is read, so a final % never reads past the end.
    if (i + 1 == argument.size()) return "a % ends the argument " + std::string(argument) + " (%% is a percent sign)";
    // The pre-increment consumes the letter, so "%%F" is read as %% then a plain F, not as %F.
    const char letter = static_cast<char>(toupper(static_cast<unsigned char>(argument[++i])));
    switch (letter) {
      case 'F':
        if (drop_file == DropFile::kNone) return "%F needs a drop file (DOOR.SYS, DOOR32.SYS or DORINFO1.DEF)";
        break;
      case 'D':
      case 'L':
      case 'N':
      case 'H':
      case 'T':
      case '%':
        break;
      default:
        // argument[i] keeps the letter's own case, so "%x" is reported as "%x".
        return std::string("unknown placeholder %") + argument[i] + " (%F %D %L %N %H %T %%)";
    }
  }
  return "";
}

std::string ExpandPlaceholders(std::string_view argument, const DoorPlaceholders& values) {
  std::string out;
  for (size_t i = 0; i < argument.size(); ++i) {
    // A % that ends the argument is copied as it is, matching what PlaceholderProblem rejects.
    if (argument[i] != '%' || i + 1 == argument.size()) {
      out += argument[i];
      continue;
    }
    const char letter = static_cast<char>(toupper(static_cast<unsigned char>(argument[i + 1])));
    switch (letter) {
      case 'F': out += values.drop_file; break;
      case 'D': out += values.drop_dir; break;
      case 'L':
      // %L and %N both give the line number.
      case 'N': out += std::to_string(values.line); break;
      case 'H': out += std::to_string(values.handle); break;
      case 'T': out += std::to_string(values.minutes_left); break;
      case '%': out += '%'; break;
      default:
        // The continue skips the ++i below, so the letter after the % is copied on the next pass:
        // "%Q" stays "%Q".
        out += argument[i];
        continue;  // the letter is copied as it is
    }
    // Steps over the placeholder's letter, which has been replaced.
    ++i;
  }
  return out;
}

// Each argument gets the separator in front of it, so there is no trailing separator: "prog" with
// {"a", "b"} gives three words joined by two separators.
std::string JoinDoorCommand(const std::string& program, const std::vector<std::string>& arguments) {
  std::string joined = program;
  for (const std::string& a : arguments) joined += kDoorWordSeparator + a;
  return joined;
}

// Splits at every separator and keeps empty words, so an empty argument survives the round trip.
// Text without a separator gives one word, and empty text gives one empty word.
std::vector<std::string> SplitDoorCommand(std::string_view joined) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t end = joined.find(kDoorWordSeparator, start);
    // On the last word, npos makes substr take the rest of the text.
    words.emplace_back(joined.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

}  // namespace host
