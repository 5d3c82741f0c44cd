// The sysop's F1 popup is made from the console's table of hot keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console.h"

namespace {

TEST(ConsoleKeys, TheF1PopupListsEveryHotKeyOnALineOfItsOwn) {
  const std::vector<std::string> expected = {
      "Alt-W watch a line",
      "Alt-C chat",
      "Alt-A log on locally",
      "Alt-P page a caller",
      "Alt-M message to a line",
      "Alt-N notice to every caller",
      "Alt-B break into a line's input",
      "Alt-L list every line",
      "Alt-U user editor",
      "Alt-E end a call",
      "Alt-T give or take a caller's time",
      "Alt-Q quit",
  };
  EXPECT_EQ(host::SysopConsole::KeysHelp(), expected);
  for (const std::string& line : host::SysopConsole::KeysHelp()) EXPECT_LE(line.size(), 44u);  // the popup's box
}

}  // namespace
