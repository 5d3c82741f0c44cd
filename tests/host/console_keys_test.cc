// The sysop's F1 popup is made from the console's table of hot keys.
#include <gtest/gtest.h>

#include "host/console.h"

namespace {

TEST(ConsoleKeys, TheF1PopupListsEveryHotKeyOnOneLine) {
  EXPECT_EQ(host::SysopConsole::KeysHelp(), "Alt-W watch a line  Alt-C chat  Alt-A log on locally  Alt-Q quit");
  EXPECT_LE(host::SysopConsole::KeysHelp().size(), 74u);  // the popup's box
}

}  // namespace
