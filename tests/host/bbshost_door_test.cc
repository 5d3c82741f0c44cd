// Doors end to end: the board starts the door shell for the caller's line,
// the shipped doors run as its child, and the caller plays over telnet.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;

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

}  // namespace
