// A menu's prompt, help screen and answer to unknown keys come from its table.
#include "host/menus.h"

#include <gtest/gtest.h>

namespace {

using host::Menu;
using host::MenuLook;

Menu Sample() {
  MenuLook look;
  look.help_column = 12;
  look.help_footer = "Footer.\n\r";
  return Menu({{'A', "Apples", "apples", nullptr},
               {'B', "Bananas", "bananas", nullptr},
               {'C', "Cherries", "a long line of cherries", nullptr},
               {'D', "Dates", "dates", nullptr, true},
               {'E', "Eat", "eat", nullptr}},
              look);
}

TEST(Menus, ThePromptBracketsEachKeyAndOffersHelp) {
  EXPECT_EQ(Sample().Prompt(false), "\n\r[A]pples, [B]ananas, [C]herries, [E]at, [?] help: ");
  EXPECT_EQ(Sample().Prompt(true), "\n\r[A]pples, [B]ananas, [C]herries, [D]ates, [E]at, [?] help: ");
}

// Two to a row where the left one fits its column; the sysop's commands
// come apart.
TEST(Menus, TheHelpScreenPairsCommandsThatFitTheirColumn) {
  EXPECT_EQ(Sample().Help(),
            "\n\rA  apples   B  bananas\n\r"
            "C  a long line of cherries\n\r"
            "E  eat\n\r"
            "Footer.\n\r");
  EXPECT_EQ(Sample().SysopHelp(), "D  dates\n\r");
  EXPECT_EQ(Sample().UnknownKey(), "Unknown command. Type ? for help.\n\r");
}

TEST(Menus, WithoutAHelpKeyUnknownKeysAreAnsweredWithTheKeys) {
  MenuLook look;
  look.help_key = false;
  look.enter_key = 'N';
  const Menu menu({{'N', "Next", "next", nullptr}, {'Q', "Quit reading", "quit", nullptr}}, look);
  EXPECT_EQ(menu.Prompt(false), "\n\r[N]ext, [Q]uit reading: ");
  EXPECT_EQ(menu.KeyList(), "N next, Q quit");
  EXPECT_EQ(menu.UnknownKey(), "N next, Q quit.\n\r");
  EXPECT_EQ(menu.SysopHelp(), "");
}

}  // namespace
