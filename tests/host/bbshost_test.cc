// The board end to end: bbshost in a process of its own, callers over
// telnet on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "board_process.h"
#include "installation/installation.h"
#include "recstore.h"
#include "support/child_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;

// args: data directory, user name (in name form). Exits 0 when the stored
// record has at least one minute of the day and of the month used.
CHILD_ROLE(check_minutes_used) {
  int16_t db = -1;
  // The record store's lock file lives in the working directory.
  if (args.size() != 2 || chdir(args[0].c_str()) != 0 || UDBINIT(16) != 0 || UDBOPEN(nullptr, 0, 0, &db) != 0)
    return 90;
  UserRecord rec{};
  const int16_t rc = UDBFINDUSER(&rec, 0, args[1].c_str(), 0, db);
  UDBCLOSE(db);
  if (rc != 0) return 91;
  return rec.UserDayUsed >= 1 && rec.UserMonthUsed >= 1 ? 0 : 92;
}

TEST(Board, SignUpLogOffAndLogOnAgainWithThePassword) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  {
    Caller c(board.port());
    ASSERT_TRUE(c.SignUp("ada lovelace", "analytical")) << c.pending();
    c.Line("g");
    EXPECT_TRUE(c.Expect("Goodbye, Ada lovelace.")) << c.pending();
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    Caller c(board.port());
    EXPECT_TRUE(c.LogOn("ADA LOVELACE", "analytical")) << c.pending();
    c.Line("g");
    EXPECT_TRUE(c.WaitClosed());
  }
  {
    // Wrong passwords and unknown names look alike; the third failure ends the call.
    Caller c(board.port());
    ASSERT_TRUE(c.Expect("[Y,n]: ") && (c.Line("n"), c.Expect("[U,c]: ")) &&
                (c.Line("c"), c.Expect("[24]: ")) && (c.Line("0"), c.Expect("sign up: ")));
    c.Line("Ada lovelace");
    ASSERT_TRUE(c.Expect("Password: "));
    c.Line("wrong");
    ASSERT_TRUE(c.Expect("Unknown name or wrong password.")) << c.pending();
    c.Line("nobody here");
    ASSERT_TRUE(c.Expect("Password: "));
    c.Line("analytical");
    ASSERT_TRUE(c.Expect("Unknown name or wrong password."));
    c.Line("Ada lovelace");
    ASSERT_TRUE(c.Expect("Password: "));
    c.Line("still wrong");
    EXPECT_TRUE(c.Expect("Too many failed attempts. Goodbye."));
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_EQ(board.Output().find("analytical"), std::string::npos);  // never logged
}

TEST(Board, TwoCallersSeeEachOtherPageAndLogOff) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  Caller bob(board.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  EXPECT_TRUE(ann.Expect("[ Bob Logged IN on line 2 ]")) << ann.pending();

  ann.Line("/w");
  ASSERT_TRUE(ann.Expect("Users Online:"));
  ASSERT_TRUE(ann.Expect("Ann"));
  ASSERT_TRUE(ann.Expect("Bob"));

  ann.Line("/p");
  ASSERT_TRUE(ann.Expect("User to Page: "));
  ann.Line("bob");
  ASSERT_TRUE(ann.Expect(": ")) << ann.pending();
  ann.Line("lunch at noon?");
  EXPECT_TRUE(bob.Expect("Ann is paging you: lunch at noon?")) << bob.pending();

  bob.Line("/t");
  EXPECT_TRUE(bob.Expect("Time Left This Call:")) << bob.pending();

  // Typed ahead: both commands run from one line.
  ann.Line("w;t");
  EXPECT_TRUE(ann.Expect("Users Online:"));
  EXPECT_TRUE(ann.Expect("Time Left This Call:"));

  bob.Line("/off");
  EXPECT_TRUE(bob.WaitClosed());
  EXPECT_TRUE(ann.Expect("[ Bob Logged OFF of line 2 ]")) << ann.pending();
}

TEST(Board, LogOffWritesTheMinutesUsedBack) {
  // The board's clock runs 100 times faster: a minute passes in 0.6 s.
  BoardProcess board({"--clock-scale", "100"});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Tick tock", "seconds")) << c.pending();
  // The report counts the minute begun: 2 once a whole minute has passed.
  bool a_minute_passed = false;
  for (int i = 0; i < 400 && !a_minute_passed; ++i) {
    c.Line("t");
    const int seen = c.ExpectAny({"Minutes Online: 1\r\n  Time Left", "\n  Time Left"});
    ASSERT_GE(seen, 0) << c.pending();
    a_minute_passed = seen == 1;
    if (!a_minute_passed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(a_minute_passed);
  c.Line("g");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_EQ(testsupport::WaitChild(testsupport::SpawnChild("check_minutes_used", {board.data_dir(), "Tick tock"})), 0) << board.Output();
}

TEST(Board, ASilentCallerIsWarnedThenDisconnected) {
  // The board's clock runs 100 times faster: 240 idle seconds pass in 2.4.
  BoardProcess board({"--clock-scale", "100"});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Sleepy", "zzzzzzzz")) << c.pending();
  EXPECT_TRUE(c.Expect("Warning: inactive timeout exceeded")) << c.pending();
  EXPECT_TRUE(c.Expect("You have been inactive for too long, disconnecting")) << c.pending();
  EXPECT_TRUE(c.WaitClosed());
}

TEST(Board, AUtf8CallerGetsTheBoxDrawingAsUtf8) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.Expect("[Y,n]: "));
  c.Line("n");
  ASSERT_TRUE(c.Expect("[U,c]: "));
  c.Line("u");
  ASSERT_TRUE(c.Expect("[24]: "));
  c.Line("0");
  // The box is as wide as its title: corners, bars and title line up.
  const std::string title = "    Vantrel/2 Bulletin Board System    ";
  std::string bar;
  for (size_t i = 0; i < title.size(); ++i) bar += "\u2550";
  EXPECT_TRUE(c.Expect("\u2554" + bar + "\u2557")) << c.pending();
  EXPECT_TRUE(c.Expect("\u2551" + title + "\u2551")) << c.pending();
  EXPECT_TRUE(c.Expect("\u255A" + bar + "\u255D")) << c.pending();
  Caller pc(board.port());  // a CP437 caller gets the PC's own bytes
  ASSERT_TRUE(pc.Expect("[Y,n]: "));
  pc.Line("n");
  ASSERT_TRUE(pc.Expect("[U,c]: "));
  pc.Line("c");
  ASSERT_TRUE(pc.Expect("[24]: "));
  pc.Line("0");
  EXPECT_TRUE(pc.Expect("\xC9\xCD\xCD")) << pc.pending();
}

TEST(Board, ATelnetCallersLineReadsAs38400BitPerSecond) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Fast", "password1")) << c.pending();
  install::Installation inst;
  ASSERT_EQ(inst.Attach(3), 0);  // the test board's installation (-n 3)
  EXPECT_EQ(static_cast<uint16_t>(inst.Block(1)->BaudRate), 38400);
  inst.Close();
  EXPECT_EQ(board.Stop(), 0);
}

TEST(Board, ACallerFindingEveryLineBusyIsToldSo) {
  BoardProcess board({"--lines", "1"});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller first(board.port());
  ASSERT_TRUE(first.Expect("ANSI colour?"));
  Caller second(board.port());
  EXPECT_TRUE(second.Expect("All lines are busy.")) << second.pending();
  EXPECT_TRUE(second.WaitClosed());
}

TEST(Board, ShutdownTellsCallersAndLeavesNothingBehind) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Late", "nightowl")) << c.pending();
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_TRUE(c.Expect("The board is shutting down.")) << c.pending();
  EXPECT_TRUE(c.WaitClosed());
  // The same installation starts again at once.
  BoardProcess again;
  EXPECT_TRUE(again.started()) << again.Output();
}

TEST(Board, ShutdownLogsOffCallersInTheEditorAndAtAMorePrompt) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "Long line " + std::to_string(i) + "\r\n";
  // The role is defined with the message area tests.
  ASSERT_EQ(testsupport::WaitChild(testsupport::SpawnChild("post_message", {board.data_dir(), "1", "All", "Sysop", "Long", text})), 0);
  Caller writer(board.port());
  ASSERT_TRUE(writer.SignUp("Writer", "password1")) << writer.pending();
  writer.Line("m;w");
  ASSERT_TRUE(writer.Expect("To (Enter for All): ")) << writer.pending();
  writer.Line("");
  ASSERT_TRUE(writer.Expect("Subject: ")) << writer.pending();
  writer.Line("Unfinished");
  ASSERT_TRUE(writer.Expect("  1: ")) << writer.pending();
  writer.Line("Half a thought");
  ASSERT_TRUE(writer.Expect("  2: ")) << writer.pending();
  Caller reader(board.port());
  ASSERT_TRUE(reader.SignUp("Reader", "password2", "10")) << reader.pending();
  reader.Line("m;r");
  ASSERT_TRUE(reader.Expect("(Enter for the first): ")) << reader.pending();
  reader.Line("");
  ASSERT_TRUE(reader.Expect("Long line 1\r\n")) << reader.pending();
  ASSERT_TRUE(reader.Expect("..More [Y,n]..")) << reader.pending();

  EXPECT_EQ(board.Stop(), 0);
  EXPECT_TRUE(writer.Expect("The board is shutting down.")) << writer.pending();
  EXPECT_TRUE(writer.WaitClosed());
  EXPECT_TRUE(reader.Expect("The board is shutting down.")) << reader.pending();
  EXPECT_TRUE(reader.WaitClosed());
  EXPECT_NE(board.Output().find("Writer logged off line 1"), std::string::npos) << board.Output();
  EXPECT_NE(board.Output().find("Reader logged off line 2"), std::string::npos) << board.Output();
}

TEST(Board, ACrashedBoardIsReplacedButARunningOneIsNot) {
  BoardProcess first;
  ASSERT_TRUE(first.started()) << first.Output();
  BoardProcess second;  // the same installation number
  EXPECT_FALSE(second.started());
  EXPECT_EQ(second.Stop(), 1);
  EXPECT_NE(second.Output().find("is in use by the board running as process"), std::string::npos)
      << second.Output();
  // Killed outright, the first board leaves its segments behind; the next
  // start finds them dead and builds a fresh installation.
  EXPECT_EQ(first.Stop(SIGKILL), -SIGKILL);
  BoardProcess again;
  ASSERT_TRUE(again.started()) << again.Output();
  Caller c(again.port());
  EXPECT_TRUE(c.SignUp("Phoenix", "fromashes")) << c.pending();
}

}  // namespace
