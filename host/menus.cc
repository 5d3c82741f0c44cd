/*
 * Builds a one-key menu's prompt, help and error texts from its command list. Run then loops on
 * the caller's answers, showing help or an error, until a command leaves or input ends.
 */
#include "host/menus.h"

#include <cassert>

namespace host {

Menu::Menu(std::vector<MenuCommand> commands, MenuLook look)
    : commands_(std::move(commands)), look_(std::move(look)) {
  // Prompt prints the key in brackets and then the label from its second letter, so each label
  // must start with its key: key R with label Read gives [R]ead.
  for ([[maybe_unused]] const MenuCommand& c : commands_) assert(!c.label.empty() && c.label[0] == c.key);
}

const MenuCommand* Menu::Find(char key) const {
  for (const MenuCommand& c : commands_) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

std::string Menu::Prompt(bool sysop) const {
  std::string text = "\n\r";
  for (const MenuCommand& c : commands_) {
    if (c.sysop_only && !sysop) continue;
    // The text starts with two characters, so the comma goes only before the second and later
    // commands.
    if (text.size() > 2) text += ", ";
    text += std::string("[") + c.key + "]" + c.label.substr(1);
  }
  if (look_.help_key) text += ", [?] help";
  return text + ": ";
}

// "K  help" per command, two to a row where the left one fits its column.
std::string Menu::Rows(bool sysop_only) const {
  std::vector<std::string> entries;
  for (const MenuCommand& c : commands_) {
    if (c.sysop_only == sysop_only) entries.push_back(std::string(1, c.key) + "  " + c.help);
  }
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& left = entries[i];
    text += left;
    // With a column of 20, a 12-character entry gets 8 spaces and the next entry on the same row;
    // a longer entry stands alone.
    if (left.size() < look_.help_column && i + 1 < entries.size()) {
      text += std::string(look_.help_column - left.size(), ' ');
      text += entries[++i];
    }
    text += "\n\r";
  }
  return text;
}

std::string Menu::Help() const { return "\n\r" + Rows(false) + look_.help_footer; }

std::string Menu::SysopHelp() const { return Rows(true); }

std::string Menu::KeyList() const {
  std::string text;
  for (const MenuCommand& c : commands_) {
    if (!text.empty()) text += ", ";
    text += std::string(1, c.key) + " " + c.help;
  }
  return text;
}

std::string Menu::UnknownKey() const {
  return look_.help_key ? "Unknown command. Type ? for help.\n\r" : KeyList() + ".\n\r";
}

bool Menu::Run(CallerPrompts& io, bool sysop) const {
  const std::string prompt = Prompt(sysop);
  std::string answer;
  while (io.Command(prompt.c_str(), &answer)) {
    // An empty answer means the enter key, and when that key is the zero character the prompt is
    // asked again.
    const char key = answer.empty() ? look_.enter_key : answer[0];
    if (key == '\0') continue;
    // ? and H show help before any command with those keys is looked up.
    if (look_.help_key && (key == '?' || key == 'H')) {
      io.Colour(Help(), kColourBrightCyan);
      if (sysop && !SysopHelp().empty()) io.Colour(SysopHelp(), kColourBrightCyan);
      continue;
    }
    const MenuCommand* command = Find(key);
    if (!command) {
      io.Colour(UnknownKey(), kColourBrightRed);
      io.block()->CmdPending = 0;  // the rest of a typed-ahead line is dropped
      continue;
    }
    // A command with nothing to run leaves the menu at once.
    if (!command->run || command->run() == MenuStep::kLeave) return true;
  }
  return false;
}

}  // namespace host
