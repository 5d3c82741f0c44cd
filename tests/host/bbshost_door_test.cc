// Doors end to end: the board starts the door shell for the caller's line,
// the shipped doors run as its child, and the caller plays over telnet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "board_process.h"
#include "support/child_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;
using testsupport::CallerOnALine;
using testsupport::ConfigFile;
using testsupport::ProgramRuns;
using testsupport::WaitProgramGone;

constexpr char kGuessDoor[] = "guess_door";

// Asks for the time left until a whole minute has passed (on a board whose
// clock runs fast), so that the call has minutes to write back at log-off.
// The report counts the minute begun: 2 once a whole minute has passed.
bool AMinutePasses(Caller& c) {
  for (int i = 0; i < 400; ++i) {
    c.Line("t");
    const int seen = c.ExpectAny({"Minutes Online: 1\r\n  Time Left", "\n  Time Left"});
    if (seen < 0) return false;
    if (seen == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int MinutesUsedCheck(const BoardProcess& board, const std::string& name) {
  // The role is defined with the board's log-off tests.
  return testsupport::WaitChild(testsupport::SpawnChild("check_minutes_used", {board.data_dir(), name}));
}

TEST(BoardDoors, TheCallerPlaysTheGuessingGame) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Player", "password1")) << c.pending();
  // Typed ahead: the door menu, the door, and the door's argument (its seed).
  c.Line("d;g;42");
  ASSERT_TRUE(c.Expect("I am thinking of a number from 1 to 100.")) << c.pending() << board.Output();
  int low = 1, high = 100;
  bool won = false;
  for (int round = 0; round < 8 && !won; ++round) {
    ASSERT_TRUE(c.Expect("Your guess: ")) << c.pending();
    const int guess = (low + high) / 2;
    c.Line(std::to_string(guess));
    // The door echoes what the caller types (the shell passes keys silently).
    ASSERT_TRUE(c.Expect(std::to_string(guess) + "\r\n")) << c.pending();
    switch (c.ExpectAny({"Higher.", "Lower.", "Right! "})) {
      case 0:
        low = guess + 1;
        break;
      case 1:
        high = guess - 1;
        break;
      case 2:
        won = true;
        break;
      default:
        FAIL() << c.pending();
    }
  }
  EXPECT_TRUE(won);
  // Back at the board's menu once the door has ended.
  EXPECT_TRUE(c.Expect("[G]oodbye")) << c.pending();
  c.Line("t");
  EXPECT_TRUE(c.Expect("Time Left This Call:")) << c.pending();
}

TEST(BoardDoors, NAtTheMorePromptEndsTheDoor) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  {
    std::ofstream bulletin(board.data_dir() + "/bulletin.txt");
    bulletin << "Bulletin line 1\n\n";  // a blank line must stay one
    for (int i = 2; i <= 200; ++i) bulletin << "Bulletin line " << i << "\n";
  }
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Reader", "password2", "10")) << c.pending();
  c.Line("d");
  ASSERT_TRUE(c.Expect("Which door")) << c.pending();
  c.Line("b");
  ASSERT_TRUE(c.Expect("Bulletin line 1\r\n\r\nBulletin line 2\r\n")) << c.pending();
  ASSERT_TRUE(c.Expect("..More [Y,n]..")) << c.pending();
  c.Line("n");
  EXPECT_TRUE(c.Expect("[G]oodbye")) << c.pending();
  EXPECT_EQ(c.pending().find("Bulletin line 150"), std::string::npos);
  c.Line("g");
  EXPECT_TRUE(c.WaitClosed());
}

TEST(BoardDoors, ACallerWhoHangsUpInADoorIsLoggedOffAndTheLineFreed) {
  BoardProcess board({"--lines", "2"});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller watcher(board.port());
  ASSERT_TRUE(watcher.SignUp("Watcher", "password1")) << watcher.pending();
  {
    Caller quitter(board.port());
    ASSERT_TRUE(quitter.SignUp("Quitter", "password2")) << quitter.pending();
    ASSERT_TRUE(watcher.Expect("[ Quitter Logged IN on line 2 ]")) << watcher.pending();
    quitter.Line("d;g;7731");
    ASSERT_TRUE(quitter.Expect("Your guess: ")) << quitter.pending();
    ASSERT_TRUE(ProgramRuns(kGuessDoor, "7731"));
  }  // the caller hangs up at the door's question
  EXPECT_TRUE(watcher.Expect("[ Quitter Logged OFF of line 2 ]")) << watcher.pending() << board.Output();
  EXPECT_TRUE(WaitProgramGone(kGuessDoor, "7731"));
  watcher.Line("w");
  std::string list;
  ASSERT_TRUE(watcher.Expect("Users Online:")) << watcher.pending();
  ASSERT_TRUE(watcher.ExpectAfter("[G]oodbye", &list)) << watcher.pending();
  EXPECT_NE(list.find("Watcher"), std::string::npos) << list;
  EXPECT_EQ(list.find("Quitter"), std::string::npos) << list;
  // The second line takes a caller again.
  EXPECT_NE(CallerOnALine(board.port()), nullptr);
}

TEST(BoardDoors, ACallerSilentInADoorIsDisconnectedForInactivity) {
  // The board's clock runs 100 times faster: the idle limit passes in seconds.
  BoardProcess board({"--clock-scale", "100"});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Dozy", "password3")) << c.pending();
  c.Line("d;g;7732");
  ASSERT_TRUE(c.Expect("Your guess: ")) << c.pending();
  EXPECT_TRUE(c.Expect("You have been inactive for too long, disconnecting")) << c.pending();
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(WaitProgramGone(kGuessDoor, "7732"));
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_EQ(MinutesUsedCheck(board, "Dozy"), 0) << board.Output();
}

TEST(BoardDoors, TheCallersTimeRunsOutInADoor) {
  // A five-minute day on a clock 30 times faster: ten seconds.
  ConfigFile config("day_minutes = 5\n");
  ASSERT_FALSE(config.path().empty());
  BoardProcess board({"--config", config.path(), "--clock-scale", "30"});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Hasty", "password4")) << c.pending();
  c.Line("d;g;7733");
  ASSERT_TRUE(c.Expect("Your guess: ")) << c.pending();
  EXPECT_TRUE(c.Expect("Your maximum time limit for this Day has\r\nbeen exceeded. Please call again.")) << c.pending();
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(WaitProgramGone(kGuessDoor, "7733"));
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_EQ(MinutesUsedCheck(board, "Hasty"), 0) << board.Output();
}

TEST(BoardDoors, ShutdownEndsTheDoorTellsTheCallerAndLogsThemOff) {
  // A faster clock, so that the short call counts whole minutes.
  BoardProcess board({"--clock-scale", "100"});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.SignUp("Gamer", "password5")) << c.pending();
  ASSERT_TRUE(AMinutePasses(c)) << c.pending();
  c.Line("d;g;7734");
  ASSERT_TRUE(c.Expect("Your guess: ")) << c.pending();
  EXPECT_EQ(board.Stop(SIGTERM), 0);
  EXPECT_TRUE(c.Expect("The board is shutting down.")) << c.pending();
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(WaitProgramGone(kGuessDoor, "7734"));
  EXPECT_EQ(MinutesUsedCheck(board, "Gamer"), 0) << board.Output();
}

}  // namespace
