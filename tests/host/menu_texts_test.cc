// The menus' prompts and help screens as a caller without colour receives
// them, byte for byte (the board ends its lines with CR LF on the wire).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;

// Every prompt starts with CR LF, so it opens on a fresh line after whatever came before.
constexpr char kMainPrompt[] =
    "\r\n[M]essages, [F]iles, [W]ho is on, [P]age, [T]ime, [D]oors, [S]ettings, [G]oodbye, [C]hat, [?] help: ";
// The help screens carry no prompt of their own; the board sends the menu's prompt right after, so
// the expected text is the help and the prompt joined.
constexpr char kMainHelp[] =
    "\r\nM  message areas      F  file areas\r\n"
    "W  who is online      P  page another caller\r\n"
    "T  time left          D  doors (games and more)\r\n"
    "S  your password, terminal, city and pages\r\n"
    "G  goodbye (log off)  C  chat with another caller\r\n"
    "Commands can be typed ahead: W;T runs both. At menus and in the editor:\r\n"
    "/W who, /P page, /T time, /OFF log off.\r\n"
    "C asks a caller to chat; their C takes it up. Esc or /quit ends a chat.\r\n";
// Same as the main prompt with [V] added before the help entry; only a caller at sysop level gets
// it.
constexpr char kSysopMainPrompt[] =
    "\r\n[M]essages, [F]iles, [W]ho is on, [P]age, [T]ime, [D]oors, [S]ettings, [G]oodbye, [C]hat, "
    "[V]iew a line, [?] help: ";
// Sent between the common main help and the sysop prompt, not in place of the help.
constexpr char kSysopMainHelp[] = "V  watch another caller's line (Esc or Q stops)\r\n";
constexpr char kMessagePrompt[] = "\r\n[A]reas, [R]ead, [N]ew, [W]rite, [Y]our mail, [Q]uit, [?] help: ";
constexpr char kMessageHelp[] =
    "\r\nA  choose a message area     R  read from a message number\r\n"
    "N  new messages since your last visit\r\n"
    "W  write a message           Y  messages addressed to you\r\n"
    "Q  back to the main menu\r\n"
    "While reading: Enter or N next, P previous, R reply, D delete, Q quit.\r\n";
constexpr char kReadingPrompt[] = "\r\n[N]ext, [P]revious, [R]eply, [D]elete, [Q]uit reading: ";
constexpr char kFilePrompt[] = "\r\n[A]reas, [L]ist, [D]ownload, [U]pload, [Q]uit, [?] help: ";
constexpr char kSysopFilePrompt[] =
    "\r\n[A]reas, [L]ist, [D]ownload, [U]pload, [N]ew entry, [R]eview, [Q]uit, [?] help: ";
constexpr char kFileHelp[] =
    "\r\nA  choose a file area        L  list the files with their descriptions\r\n"
    "D  download files (a batch)  U  upload files\r\n"
    "Q  back to the main menu\r\n";
// Added after kFileHelp for the sysop, just as the sysop main help follows kMainHelp.
constexpr char kSysopFileHelp[] = "N  list a new file (sysop)   R  release uploads held for review (sysop)\r\n";

// A plain caller walks the main, message, reading and file menus, checking each prompt, help
// screen and unknown-key answer byte for byte, then leaves back to the main menu.
TEST(MenuTexts, ACallerSeesEveryPromptAndHelpScreen) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Ann", "password1")) << c.pending();
  // An empty line after sign-up brings the main prompt, which the next Expect waits for.
  c.Line("");
  ASSERT_TRUE(c.Expect(kMainPrompt)) << c.pending();
  c.Line("?");
  ASSERT_TRUE(c.Expect(std::string(kMainHelp) + kMainPrompt)) << c.pending();
  c.Line("x");
  ASSERT_TRUE(c.Expect("Unknown command. Type ? for help.\r\n" + std::string(kMainPrompt))) << c.pending();

  c.Line("m");
  ASSERT_TRUE(c.Expect(kMessagePrompt)) << c.pending();
  // In the message menu "h" brings the help screen followed by the prompt.
  c.Line("h");
  ASSERT_TRUE(c.Expect(std::string(kMessageHelp) + kMessagePrompt)) << c.pending();
  c.Line("x");
  ASSERT_TRUE(c.Expect("Unknown command. Type ? for help.\r\n" + std::string(kMessagePrompt))) << c.pending();
  // A message to read: the reading prompt, and its answer to an unknown key.
  c.Line("w");
  ASSERT_TRUE(c.Expect("To (Enter for All): ")) << c.pending();
  c.Line("");
  ASSERT_TRUE(c.Expect("Subject: ")) << c.pending();
  c.Line("Texts");
  ASSERT_TRUE(c.Expect("  1: ")) << c.pending();
  c.Line("Hello");
  ASSERT_TRUE(c.Expect("  2: ")) << c.pending();
  c.Line(".");
  ASSERT_TRUE(c.Expect("Select Edit Option")) << c.pending();
  c.Line("s");
  ASSERT_TRUE(c.Expect("Message 1 is saved in General.")) << c.pending();
  c.Line("r");
  ASSERT_TRUE(c.Expect("Read from message number (Enter for the first): ")) << c.pending();
  c.Line("");
  ASSERT_TRUE(c.Expect(kReadingPrompt)) << c.pending();
  c.Line("x");
  // The reading prompt answers an unknown key with its key list instead of "Unknown command".
  ASSERT_TRUE(c.Expect("N next, P previous, R reply, D delete, Q quit.\r\n" + std::string(kReadingPrompt))) << c.pending();
  // Stepping back from the first message is refused with a note, and the prompt comes again.
  c.Line("p");
  ASSERT_TRUE(c.Expect("This is the first one.\r\n" + std::string(kReadingPrompt))) << c.pending();
  // Enter moves to the next message; with only one, reading ends and the message menu's prompt
  // returns.
  c.Line("");
  ASSERT_TRUE(c.Expect("No more messages.\r\n" + std::string(kMessagePrompt))) << c.pending();

  // "q;f" is typed ahead, so one line leaves the message menu and opens the file menu.
  c.Line("q;f");
  ASSERT_TRUE(c.Expect(kFilePrompt)) << c.pending();
  c.Line("?");
  ASSERT_TRUE(c.Expect(std::string(kFileHelp) + kFilePrompt)) << c.pending();
  c.Line("x");
  ASSERT_TRUE(c.Expect("Unknown command. Type ? for help.\r\n" + std::string(kFilePrompt))) << c.pending();
  c.Line("q");
  ASSERT_TRUE(c.Expect(kMainPrompt)) << c.pending();
  // A clean stop of the board process is expected to report 0.
  EXPECT_EQ(board.Stop(), 0);
}

// A config file sets sysop_security to the level a new caller gets, so the freshly signed-up Sam
// counts as sysop and sees the extra commands.
TEST(MenuTexts, TheSysopSeesTheSysopsFileCommand) {
  // mkstemp fills in the XXXXXX and opens the file; it is written through fd, closed, and passed
  // by name.
  char config[] = "/tmp/bbsconfXXXXXX";
  const int fd = mkstemp(config);
  ASSERT_GE(fd, 0);
  const std::string text = "sysop_security = 10\n";  // a new caller's level
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  BoardProcess board({"--config", config});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Sam", "password1")) << c.pending();
  c.Line("?");
  ASSERT_TRUE(c.Expect(std::string(kMainHelp) + kSysopMainHelp + kSysopMainPrompt)) << c.pending();
  c.Line("f");
  ASSERT_TRUE(c.Expect(kSysopFilePrompt)) << c.pending();
  c.Line("?");
  ASSERT_TRUE(c.Expect(std::string(kFileHelp) + kSysopFileHelp + kSysopFilePrompt)) << c.pending();
  EXPECT_EQ(board.Stop(), 0);
  // The config file is removed only after the board has stopped.
  unlink(config);
}

}  // namespace
