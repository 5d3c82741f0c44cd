// A caller's own settings over telnet: password, city and terminal, stored
// at once and kept by the next call.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;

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
    ASSERT_TRUE(c.Expect("State or country (Enter to leave it out): ")) << c.pending();
    c.Line("");
    ASSERT_TRUE(c.Expect("calling from Lisbon.")) << c.pending();
    c.Line("q");
    ASSERT_TRUE(c.Expect("[G]oodbye")) << c.pending();
    // Who is on shows the new city at once.
    c.Line("w");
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
    EXPECT_EQ(old_password.ExpectAny({"[G]oodbye", "Unknown name or wrong password."}), 1) << old_password.pending();
  }
  Caller again(board.port());
  ASSERT_TRUE(again.LogOn("Ruth", "second-secret")) << again.pending();
  again.Line("s");
  ASSERT_TRUE(again.Expect("calling from Lisbon.")) << again.pending();
}

// The terminal answers change the call at once: no colour codes after "no".
TEST(Settings, TheTerminalAnswersTakeEffectAtOnce) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Tess", "password1", "24")) << c.pending();
  c.Line("s");
  ASSERT_TRUE(c.Expect("24 lines a screen")) << c.pending();
  c.Line("t");
  ASSERT_TRUE(c.Expect("ANSI colour? [Y,n]: ")) << c.pending();
  c.Line("n");
  ASSERT_TRUE(c.Expect("[U,c]: ")) << c.pending();
  c.Line("c");
  ASSERT_TRUE(c.Expect("[24]: ")) << c.pending();
  c.Line("0");
  std::string before;
  ASSERT_TRUE(c.ExpectAfter("Done: no colour, no pauses", &before)) << c.pending();
  c.Line("q");
  ASSERT_TRUE(c.ExpectAfter("[G]oodbye", &before)) << c.pending();
  EXPECT_EQ(before.find('\x1b'), std::string::npos) << before;
}

}  // namespace

// Sign-up asks what the who list shows: city, state or country, and a birth
// date for the age; only the sysop's level can hide from the list.
TEST(Settings, TheWhoListShowsWhatSignUpAskedAndOnlyTheSysopHides) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.ToTheNamePrompt()) << ann.pending();
  ann.Line("new");
  ASSERT_TRUE(ann.Expect("characters): ")) << ann.pending();
  ann.Line("Ann");
  ASSERT_TRUE(ann.Expect("(at least 6 characters): ")) << ann.pending();
  ann.Line("password1");
  ASSERT_TRUE(ann.Expect("again: ")) << ann.pending();
  ann.Line("password1");
  ASSERT_TRUE(ann.Expect("city: ")) << ann.pending();
  ann.Line("Porto");
  ASSERT_TRUE(ann.Expect("State or country (Enter to leave it out): ")) << ann.pending();
  ann.Line("Portugal");
  ASSERT_TRUE(ann.Expect("YYYY-MM-DD (Enter to leave it out): ")) << ann.pending();
  ann.Line("in spring");
  ASSERT_TRUE(ann.Expect("That is not a date")) << ann.pending();
  ASSERT_TRUE(ann.Expect("YYYY-MM-DD (Enter to leave it out): ")) << ann.pending();
  ann.Line("1990-01-01");
  ASSERT_TRUE(ann.Expect("[G]oodbye")) << ann.pending();
  ann.Line("w");
  ASSERT_TRUE(ann.Expect("\r\n  1   Ann ")) << ann.pending();
  std::string row;
  ASSERT_TRUE(ann.ExpectAfter("\r\n", &row)) << ann.pending();
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const std::string age = " " + std::to_string(local.tm_year + 1900 - 1990) + " M";
  EXPECT_NE(row.find("Porto, Portugal"), std::string::npos) << row;
  EXPECT_NE(row.find(age), std::string::npos) << row;

  ann.Line("s");
  ASSERT_TRUE(ann.Expect("[Q]uit, [?] help: ")) << ann.pending();
  ann.Line("l");
  EXPECT_TRUE(ann.Expect("Only the sysop can hide from the who list.")) << ann.pending();
}

TEST(Settings, TheSysopsLevelHidesFromTheWhoList) {
  testsupport::ConfigFile config("new_user_security = 99\n");
  BoardProcess board({"--config", config.path()});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller zed(board.port());
  ASSERT_TRUE(zed.SignUp("Zed", "password1")) << zed.pending();
  zed.Line("s");
  ASSERT_TRUE(zed.Expect("[L]isting")) << zed.pending();
  ASSERT_TRUE(zed.Expect("[Q]uit, [?] help: ")) << zed.pending();
  zed.Line("l");
  ASSERT_TRUE(zed.Expect("You are hidden from the who list")) << zed.pending();
  zed.Line("/w");
  EXPECT_TRUE(zed.Expect("Zed          i")) << zed.pending();  // the sysop's level sees hidden lines
  zed.Line("l");
  ASSERT_TRUE(zed.Expect("You are listed again.")) << zed.pending();
}
