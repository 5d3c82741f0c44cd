// The board's menus as tables: each command's key, its word in the prompt,
// its line on the help screen and what it does. The prompt, the help screen
// and the answer to an unknown key are all made from the table, so they
// cannot drift apart from what the menu does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/caller_prompts.h"

namespace host {

enum class MenuStep { kStay, kLeave };

struct MenuCommand {
  char key = 0;       // upper case, as the command reader hands it over
  std::string label;  // in the prompt, starting with the key: "Messages" shows as "[M]essages"
  std::string help;   // on the help screen after the key: "M  message areas"
  std::function<MenuStep()> run;  // empty: the command leaves the menu
  bool sysop_only = false;        // listed for the sysop only (anyone may type it)
};

// A handler for a command that returns to its menu: Stay([this] { List(); }).
template <class Action>
std::function<MenuStep()> Stay(Action action) {
  return [action] {
    action();
    return MenuStep::kStay;
  };
}

// How a menu shows itself.
struct MenuLook {
  // The width of the help screen's left column: a command that fits in it
  // has the next one beside it. 0: one command a row.
  size_t help_column = 0;
  // Shown after the commands on the help screen.
  std::string help_footer;
  // "[?] help" ends the prompt, and ? or H shows the help screen. Without
  // it an unknown key is answered with the list of keys.
  bool help_key = true;
  // The command Enter picks; 0: Enter only asks again.
  char enter_key = 0;
};

class Menu {
 public:
  explicit Menu(std::vector<MenuCommand> commands, MenuLook look = {});

  // "\n\r[M]essages, [F]iles, ..., [?] help: " with the commands the caller
  // is shown.
  std::string Prompt(bool sysop) const;
  // The help screen: the commands everyone is shown, then the footer.
  std::string Help() const;
  // The commands only the sysop is shown, listed after the help screen;
  // empty when there are none.
  std::string SysopHelp() const;
  // "N next, P previous, R reply, Q quit": every key with its help.
  std::string KeyList() const;
  // What an unknown key is answered with.
  std::string UnknownKey() const;

  // Prompts and carries out commands until one leaves the menu (true) or
  // the call ends (false).
  bool Run(CallerPrompts& io, bool sysop) const;

 private:
  const MenuCommand* Find(char key) const;
  std::string Rows(bool sysop_only) const;

  std::vector<MenuCommand> commands_;
  MenuLook look_;
};

}  // namespace host
