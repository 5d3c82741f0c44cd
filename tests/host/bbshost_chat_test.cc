// Callers meeting over telnet: a chat between two callers through the line
// link (both directions byte for byte, ended from either side, a third
// caller's page during it, a hang-up during it), and a caller with sysop
// security watching another line (refused without it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;
using testsupport::ConfigFile;

constexpr char kMenuEnd[] = "[?] help: ";

std::string ChatOpening(const std::string& with) {
  return "You are chatting with " + with + ". Press Esc, or type /quit on a line of its own, to end the chat.\r\n\r\n";
}

// Ann asks Bob; Bob takes the request up at his main menu.
void StartChat(Caller& ann, Caller& bob) {
  ann.Line("c");
  ASSERT_TRUE(ann.Expect("Chat with whom (Enter for nobody)? ")) << ann.pending();
  ann.Line("bob");
  ASSERT_TRUE(ann.Expect("Waiting for Bob to answer. Press Esc to give up.\r\n")) << ann.pending();
  ASSERT_TRUE(bob.Expect("Ann asks you to chat: type C at the main menu to chat.")) << bob.pending();
  ASSERT_TRUE(bob.Expect(kMenuEnd)) << bob.pending();
  bob.Line("c");
  ASSERT_TRUE(bob.Expect(ChatOpening("Ann"))) << bob.pending();
  ASSERT_TRUE(ann.Expect(ChatOpening("Bob"))) << ann.pending();
}

// What `to` receives up to the end of the next line, and the same on the
// typist's own screen.
void ExpectLine(Caller& typist, Caller& to, const std::string& wire) {
  std::string got;
  ASSERT_TRUE(to.ExpectAfter("\r\n", &got)) << to.pending();
  EXPECT_EQ(got, wire);
  ASSERT_TRUE(typist.ExpectAfter("\r\n", &got)) << typist.pending();
  EXPECT_EQ(got, wire);
}

struct ChatEnding {
  const char* name;
  bool ann_ends;       // else Bob ends it
  const char* keys;    // what the ending side types
};

class ChatEnds : public testing::TestWithParam<ChatEnding> {};

TEST_P(ChatEnds, BothDirectionsArriveByteForByteUntilEitherSideEndsIt) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  Caller bob(board.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  StartChat(ann, bob);

  // A correction is sent as back, blank, back; the PC set's letters pass.
  ann.Send("Hellp\bo Bob\r");
  ExpectLine(ann, bob, "Hellp\b \bo Bob");
  bob.Send("Gr\x81\xE1" "e, Ann!\r");
  ExpectLine(bob, ann, "Gr\x81\xE1" "e, Ann!");
  ann.Send("How are you?\r");
  ExpectLine(ann, bob, "How are you?");

  Caller& ender = GetParam().ann_ends ? ann : bob;
  Caller& other = GetParam().ann_ends ? bob : ann;
  const std::string ender_name = GetParam().ann_ends ? "Ann" : "Bob";
  ender.Send(GetParam().keys);
  ASSERT_TRUE(ender.Expect("Chat ended.\r\n")) << ender.pending();
  ASSERT_TRUE(other.Expect(ender_name + " has left the chat.\r\n")) << other.pending();
  ASSERT_TRUE(ender.Expect(kMenuEnd)) << ender.pending();
  ASSERT_TRUE(other.Expect(kMenuEnd)) << other.pending();

  // The link is gone: the help screen of one is not copied to the other.
  ender.Line("?");
  ASSERT_TRUE(ender.Expect("G  goodbye (log off)")) << ender.pending();
  other.Line("t");
  std::string before;
  ASSERT_TRUE(other.ExpectAfter(kMenuEnd, &before)) << other.pending();
  EXPECT_EQ(before.find("goodbye"), std::string::npos) << before;
  EXPECT_EQ(board.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Chat, ChatEnds,
                         testing::Values(ChatEnding{"AskerPressesEsc", true, "\x1b"},
                                         ChatEnding{"AskedTypesQuit", false, "/quit\r"}),
                         [](const testing::TestParamInfo<ChatEnding>& info) { return info.param.name; });

TEST(Chat, AThirdCallersPageReachesOnlyItsAddresseeAndAHangUpEndsTheChat) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  auto bob = std::make_unique<Caller>(board.port());
  ASSERT_TRUE(bob->SignUp("Bob", "password2")) << bob->pending();
  Caller cid(board.port());
  ASSERT_TRUE(cid.SignUp("Cid", "password3")) << cid.pending();
  StartChat(ann, *bob);

  // Both are where the who list says.
  cid.Line("w");
  std::string list;
  ASSERT_TRUE(cid.Expect("Calling From")) << cid.pending();
  ASSERT_TRUE(cid.ExpectAfter(kMenuEnd, &list)) << cid.pending();
  EXPECT_NE(list.find("Chat with Bob"), std::string::npos) << list;
  EXPECT_NE(list.find("Chat with Ann"), std::string::npos) << list;

  cid.Line("/p");
  ASSERT_TRUE(cid.Expect("User to Page: ")) << cid.pending();
  cid.Line("ann");
  ASSERT_TRUE(cid.Expect("Enter Message: ")) << cid.pending();
  cid.Line("lunch at noon?");
  ASSERT_TRUE(cid.Expect("Page sent to Ann")) << cid.pending();
  ASSERT_TRUE(ann.Expect("Cid is paging you: lunch at noon?\r\n\r\n\a")) << ann.pending();
  // Bob's next bytes are Ann's typing alone: the page was not copied.
  ann.Send("ok\r");
  ExpectLine(ann, *bob, "ok");

  bob->Close();
  ASSERT_TRUE(ann.Expect("Bob has left the chat.\r\n")) << ann.pending();
  ASSERT_TRUE(ann.Expect(kMenuEnd)) << ann.pending();
  cid.Line("w");
  ASSERT_TRUE(cid.Expect("Calling From")) << cid.pending();
  ASSERT_TRUE(cid.ExpectAfter(kMenuEnd, &list)) << cid.pending();
  EXPECT_NE(list.find("Main menu"), std::string::npos) << list;
  EXPECT_EQ(list.find("Chat with"), std::string::npos) << list;
  EXPECT_EQ(board.Stop(), 0);
}

TEST(Chat, ACallerWhoIgnoresTheAskerRefusesTheRequest) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  Caller bob(board.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  bob.Line("s");
  ASSERT_TRUE(bob.Expect("[N]o pages")) << bob.pending();
  bob.Line("i");
  ASSERT_TRUE(bob.Expect("Whose pages do you ignore")) << bob.pending();
  bob.Line("ann");
  ASSERT_TRUE(bob.Expect("Ann's pages are ignored for this call.")) << bob.pending();
  ann.Line("c");
  ASSERT_TRUE(ann.Expect("Chat with whom (Enter for nobody)? ")) << ann.pending();
  ann.Line("bob");
  ASSERT_TRUE(ann.Expect("Bob has chosen to forget you.")) << ann.pending();
  EXPECT_EQ(board.Stop(), 0);
}

// The line number in "[ NAME Logged IN on line N ]".
int LineOfLogOn(Caller& c, const std::string& name) {
  std::string digits;
  if (!c.Expect(name + " Logged IN on line ") || !c.ExpectAfter(" ]", &digits)) return -1;
  return atoi(digits.c_str());
}

TEST(Watch, ASysopLevelCallerSeesWhatAnotherLineSeesUntilEscOrTheCallEnds) {
  const ConfigFile config("new_user_security = 50\nsysop_security = 50\n");
  ASSERT_FALSE(config.path().empty());
  BoardProcess board({"--config", config.path()});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller sam(board.port());
  ASSERT_TRUE(sam.SignUp("Sam", "password1")) << sam.pending();
  Caller bob(board.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  // Bob's menu is whole before the watch starts, or its last pieces would
  // be the watcher's first.
  ASSERT_TRUE(bob.Expect(kMenuEnd)) << bob.pending();
  const int line = LineOfLogOn(sam, "Bob");
  ASSERT_GT(line, 0) << sam.pending();
  const std::string number = std::to_string(line);

  sam.Line("?");
  ASSERT_TRUE(sam.Expect("V  watch another caller's line")) << sam.pending();
  sam.Line("v");
  ASSERT_TRUE(sam.Expect("Watch which line (0 to 4, Enter for none)? ")) << sam.pending();
  sam.Line(number);
  ASSERT_TRUE(sam.Expect("Watching line " + number + " (Bob). Press Esc or Q to stop.\r\n\r\n")) << sam.pending();

  // Byte for byte what Bob sees: his echo, the answer and the menu again
  // (Bob's own screen may hold an earlier prompt before it).
  bob.Line("t");
  std::string bob_saw, sam_saw, rest;
  ASSERT_TRUE(bob.ExpectAfter("Time Left Today", &bob_saw)) << bob.pending();
  ASSERT_TRUE(bob.ExpectAfter(kMenuEnd, &rest)) << bob.pending();
  bob_saw += "Time Left Today" + rest;
  ASSERT_TRUE(sam.ExpectAfter("Time Left Today", &sam_saw)) << sam.pending();
  ASSERT_TRUE(sam.ExpectAfter(kMenuEnd, &rest)) << sam.pending();
  sam_saw += "Time Left Today" + rest;
  EXPECT_EQ(sam_saw.rfind("t\r\n", 0), 0u) << sam_saw;
  ASSERT_GE(bob_saw.size(), sam_saw.size()) << bob_saw;
  EXPECT_EQ(bob_saw.substr(bob_saw.size() - sam_saw.size()), sam_saw);
  EXPECT_NE(sam_saw.find("Time Left This Call"), std::string::npos) << sam_saw;

  // Esc ends the watch: Bob's who list is his alone again.
  sam.Send("\x1b");
  ASSERT_TRUE(sam.Expect("Stopped watching line " + number + ".\r\n")) << sam.pending();
  ASSERT_TRUE(sam.Expect(kMenuEnd)) << sam.pending();
  bob.Line("w");
  ASSERT_TRUE(bob.Expect("Calling From")) << bob.pending();
  ASSERT_TRUE(bob.Expect(kMenuEnd)) << bob.pending();
  sam.Line("?");
  std::string after;
  ASSERT_TRUE(sam.ExpectAfter("G  goodbye (log off)", &after)) << sam.pending();
  EXPECT_EQ(after.find("Calling From"), std::string::npos) << after;
  ASSERT_TRUE(sam.Expect(kMenuEnd)) << sam.pending();

  // Watched again until Bob says goodbye: the watcher is told.
  sam.Line("v");
  ASSERT_TRUE(sam.Expect("Enter for none)? ")) << sam.pending();
  sam.Line(number);
  ASSERT_TRUE(sam.Expect("Press Esc or Q to stop.\r\n\r\n")) << sam.pending();
  bob.Line("g");
  ASSERT_TRUE(bob.WaitClosed());
  ASSERT_TRUE(sam.Expect("Goodbye, Bob.")) << sam.pending();
  ASSERT_TRUE(sam.Expect("The call on line " + number + " has ended.\r\n")) << sam.pending();
  ASSERT_TRUE(sam.Expect(kMenuEnd)) << sam.pending();
  EXPECT_EQ(board.Stop(), 0);
}

TEST(Watch, ACallerWithoutSysopSecurityIsRefused) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  Caller bob(board.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  ann.Line("v");
  ASSERT_TRUE(ann.Expect("Watching another line takes sysop security.\r\n")) << ann.pending();
  std::string rest;
  ASSERT_TRUE(ann.ExpectAfter(kMenuEnd, &rest)) << ann.pending();
  EXPECT_EQ(rest.find("Watch which line"), std::string::npos) << rest;
  EXPECT_EQ(board.Stop(), 0);
}

}  // namespace
