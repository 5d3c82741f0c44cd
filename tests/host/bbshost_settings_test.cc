// A caller's own settings over telnet: password, city and terminal, stored
// at once and kept by the next call.
#include <gtest/gtest.h>

#include <string>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;

// The whole settings menu prompt; matching all of it shows the caller has reached that menu, not
// just any text ending in a colon.
constexpr char kSettingsPrompt[] = "[P]assword, [T]erminal, [C]ity, [I]gnore, [N]o pages, [Q]uit, [?] help: ";

TEST(Settings, PasswordAndCityAreStoredAtOnceAndKeptByTheNextCall) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  {
    Caller c(board.port());
    ASSERT_TRUE(c.SignUp("Ruth", "first-secret")) << c.pending();
    c.Line("s");
    ASSERT_TRUE(c.Expect(kSettingsPrompt)) << c.pending();
    // The current password first: a wrong one changes nothing.
    c.Line("p");
    ASSERT_TRUE(c.Expect("Your current password: ")) << c.pending();
    c.Line("not-it");
    ASSERT_TRUE(c.Expect("That is not your password.")) << c.pending();
    // After the refusal the caller is still in settings, so a second "p" starts the change again.
    c.Line("p");
    ASSERT_TRUE(c.Expect("Your current password: ")) << c.pending();
    c.Line("first-secret");
    ASSERT_TRUE(c.Expect("New password (at least 6 characters): ")) << c.pending();
    c.Line("second-secret");
    ASSERT_TRUE(c.Expect("Type it again: ")) << c.pending();
    c.Line("second-secret");
    ASSERT_TRUE(c.Expect("Your password is changed.")) << c.pending();
    c.Line("c");
    ASSERT_TRUE(c.Expect("Your city: ")) << c.pending();
    c.Line("Lisbon");
    ASSERT_TRUE(c.Expect("calling from Lisbon.")) << c.pending();
    c.Line("q");
    ASSERT_TRUE(c.Expect("[G]oodbye")) << c.pending();
    // Who is on shows the new city at once.
    c.Line("w");
    // The who list is read after leaving settings, so finding the city there shows the change
    // reached the running call.
    ASSERT_TRUE(c.Expect("Lisbon")) << c.pending();
    c.Line("g");
    ASSERT_TRUE(c.WaitClosed());
  }
  {
    Caller old_password(board.port());
    ASSERT_TRUE(old_password.ToTheNamePrompt()) << old_password.pending();
    old_password.Line("Ruth");
    ASSERT_TRUE(old_password.Expect("Password: ")) << old_password.pending();
    old_password.Line("first-secret");
    // ExpectAny gives the index of the text that came first: 1 is the refusal, while 0 would mean
    // the old password still opened the main menu.
    EXPECT_EQ(old_password.ExpectAny({"[G]oodbye", "Unknown name or wrong password."}), 1) << old_password.pending();
  }
  Caller again(board.port());
  ASSERT_TRUE(again.LogOn("Ruth", "second-secret")) << again.pending();
  again.Line("s");
  // The settings summary on a fresh call shows the city was stored, not only held by the first
  // call.
  ASSERT_TRUE(again.Expect("calling from Lisbon.")) << again.pending();
}

// The terminal answers change the call at once: no colour codes after "no".
TEST(Settings, TheTerminalAnswersTakeEffectAtOnce) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  // The third argument gives the page length that the summary then reports as 24 lines a screen.
  ASSERT_TRUE(c.SignUp("Tess", "password1", "24")) << c.pending();
  c.Line("s");
  ASSERT_TRUE(c.Expect("24 lines a screen")) << c.pending();
  c.Line("t");
  ASSERT_TRUE(c.Expect("ANSI colour? [Y,n]: ")) << c.pending();
  c.Line("n");
  ASSERT_TRUE(c.Expect("[U,c]: ")) << c.pending();
  c.Line("c");
  ASSERT_TRUE(c.Expect("[24]: ")) << c.pending();
  // Answering 0 to the page-length question turns pauses off, as the confirmation line reports.
  c.Line("0");
  std::string before;
  ASSERT_TRUE(c.ExpectAfter("Done: no colour, no pauses", &before)) << c.pending();
  c.Line("q");
  // This overwrites `before`, so only the text after the confirmation, up to the redrawn main
  // menu, is checked.
  ASSERT_TRUE(c.ExpectAfter("[G]oodbye", &before)) << c.pending();
  // ESC starts every ANSI colour sequence, so none may appear once colour is off.
  EXPECT_EQ(before.find('\x1b'), std::string::npos) << before;
}

}  // namespace
