// How calls end, end to end: the time to log on running out, pages and
// notices at prompts, and hang-ups of several callers at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board_process.h"
#include "support/child_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;
using testsupport::CallerOnALine;
using testsupport::ConfigFile;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// 30 seconds to log on, on a clock 20 times faster: 1.5 s.
BoardProcess BoardWithAShortTimeToLogOn(const ConfigFile& config) {
  return BoardProcess({"--config", config.path(), "--clock-scale", "20"});
}

TEST(CallEnd, ACallerWhoDoesNotLogOnInTimeIsToldAndDisconnected) {
  ConfigFile config("login_seconds = 30\n");
  ASSERT_FALSE(config.path().empty());
  BoardProcess board = BoardWithAShortTimeToLogOn(config);
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.ToTheNamePrompt()) << c.pending();
  std::string before;
  ASSERT_TRUE(c.ExpectAfter("The time to log on is over.", &before)) << c.pending();
  EXPECT_EQ(Count(before, "NEW to sign up: "), 0u) << before;  // the question is not asked again
  EXPECT_TRUE(c.WaitClosed());
  // The line is free for the next caller.
  Caller next(board.port());
  EXPECT_TRUE(next.Expect("ANSI colour? [Y,n]: ")) << next.pending();
}

TEST(CallEnd, TheTimeToLogOnEndsACallerHalfWayThroughTheirPassword) {
  ConfigFile config("login_seconds = 30\n");
  ASSERT_FALSE(config.path().empty());
  BoardProcess board = BoardWithAShortTimeToLogOn(config);
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.ToTheNamePrompt()) << c.pending();
  c.Line("Somebody");
  ASSERT_TRUE(c.Expect("Password: ")) << c.pending();
  c.Send("half");  // typed, never ended with Enter
  EXPECT_TRUE(c.Expect("The time to log on is over.")) << c.pending();
  EXPECT_TRUE(c.WaitClosed());
}

// A notice at the door prompt is shown and the question asked again: the
// next key still chooses a door.
TEST(CallEnd, ANoticeAtTheDoorPromptAsksForTheDoorAgain) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  ann.Line("d");
  ASSERT_TRUE(ann.Expect("Which door (Enter for none)? ")) << ann.pending();
  Caller bob(board.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  ASSERT_TRUE(ann.Expect("[ Bob Logged IN on line 2 ]")) << ann.pending();
  std::string between;
  ASSERT_TRUE(ann.ExpectAfter("Which door (Enter for none)? ", &between)) << ann.pending();
  EXPECT_EQ(between.find("[G]oodbye"), std::string::npos) << between;  // not back at the main menu
  ann.Line("g");
  EXPECT_TRUE(ann.Expect("I am thinking of a number from 1 to 100.")) << ann.pending();
  ASSERT_TRUE(ann.Expect("Your guess: ")) << ann.pending();
  ann.Line("q");
  EXPECT_TRUE(ann.Expect("[G]oodbye")) << ann.pending();
}

// /W at a prompt answered with a word runs who is online and asks again;
// at a prompt answered with a line of text it is the text typed.
TEST(CallEnd, GlobalCommandsWorkAtWordPromptsAndAreTextAtLinePrompts) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  ann.Line("d");
  ASSERT_TRUE(ann.Expect("Which door (Enter for none)? ")) << ann.pending();
  ann.Line("/w");
  ASSERT_TRUE(ann.Expect("Users Online:")) << ann.pending();
  ASSERT_TRUE(ann.Expect("Which door (Enter for none)? ")) << ann.pending();
  ann.Line("");
  ann.Line("m");
  ASSERT_TRUE(ann.Expect("[Q]uit")) << ann.pending();
  ann.Line("w");
  ASSERT_TRUE(ann.Expect("To (Enter for All): ")) << ann.pending();
  ann.Line("");
  ASSERT_TRUE(ann.Expect("Subject: ")) << ann.pending();
  ann.Line("/w");
  std::string before;
  ASSERT_TRUE(ann.ExpectAfter("  1: ", &before)) << ann.pending();
  EXPECT_EQ(before.find("Users Online:"), std::string::npos) << before;
  ann.Line(".");
  EXPECT_TRUE(ann.Expect("Nothing was sent.")) << ann.pending();
}

// Six callers say G together. Each line's hang-up is its own: every
// connection closes though a hang-up done one at a time with a 2-second DTR
// pulse each would need at least 5 x 2 s before the sixth connection closed.
TEST(CallEnd, CallersLeavingTogetherAreAllDisconnectedAtOnce) {
  constexpr int kCallers = 6;
  BoardProcess board({"--lines", std::to_string(kCallers)});
  ASSERT_TRUE(board.started()) << board.Output();
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<Caller>(board.port()));
    ASSERT_TRUE(callers.back()->SignUp("Leaver " + std::to_string(i), "password" + std::to_string(i)))
        << callers.back()->pending();
  }
  const auto said_goodbye = std::chrono::steady_clock::now();
  for (auto& c : callers) c->Line("g");
  for (auto& c : callers) EXPECT_TRUE(c->WaitClosed());
  const auto all_closed = std::chrono::steady_clock::now();
  EXPECT_LT(all_closed - said_goodbye, std::chrono::seconds(2 * (kCallers - 1)));
}

}  // namespace

TEST(CallEnd, ACallerHangingUpAnywhereFreesTheLine) {
  BoardProcess board({"--lines", "1"});
  ASSERT_TRUE(board.started()) << board.Output();
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "Long line " + std::to_string(i) + "\r\n";
  // The role is defined with the message area tests.
  ASSERT_EQ(testsupport::WaitChild(testsupport::SpawnChild(
                "post_message", {board.data_dir(), "1", "All", "Sysop", "Long", text})),
            0);

  // Each place is reached by a caller on the one line, who then hangs up
  // there; the next caller gets the line only once it was freed.
  const struct Place {
    const char* name;
    bool (*reach)(Caller& c, const std::string& name);
  } places[] = {
      {"signing up, at the password",
       [](Caller& c, const std::string& name) {
         return (c.Line("n"), c.Expect("[U,c]: ")) && (c.Line("c"), c.Expect("[24]: ")) &&
                (c.Line("0"), c.Expect("NEW to sign up: ")) && (c.Line("new"), c.Expect("characters): ")) &&
                (c.Line(name), c.Expect("(at least 6 characters): "));
       }},
      {"at the main menu", [](Caller& c, const std::string& name) { return c.SignUpFromTheFirstQuestion(name, "password1"); }},
      {"in the editor",
       [](Caller& c, const std::string& name) {
         return c.SignUpFromTheFirstQuestion(name, "password1") && (c.Line("m;w"), c.Expect("To (Enter for All): ")) &&
                (c.Line(""), c.Expect("Subject: ")) && (c.Line("Unfinished"), c.Expect("  1: ")) &&
                (c.Line("Half a thought"), c.Expect("  2: "));
       }},
      {"at a More prompt",
       [](Caller& c, const std::string& name) {
         return c.SignUpFromTheFirstQuestion(name, "password1", "10") && (c.Line("m;r"), c.Expect("(Enter for the first): ")) &&
                (c.Line(""), c.Expect("..More [Y,n].."));
       }},
      {"in the file area",
       [](Caller& c, const std::string& name) {
         return c.SignUpFromTheFirstQuestion(name, "password1") && (c.Line("f"), c.Expect("[U]pload, [Q]uit, [?] help: "));
       }},
  };
  int n = 0;
  for (const Place& place : places) {
    std::unique_ptr<Caller> c = CallerOnALine(board.port());
    ASSERT_NE(c, nullptr) << "before " << place.name << "\n" << board.Output();
    ASSERT_TRUE(place.reach(*c, "Leaver" + std::to_string(++n))) << place.name << ": " << c->pending();
    c.reset();  // hangs up here
  }
  EXPECT_NE(CallerOnALine(board.port()), nullptr) << board.Output();
}
