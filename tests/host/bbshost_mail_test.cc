// Mail over telnet: the notice at log-on, the received mark, private
// messages and deleting one's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;

// Writes a one-line message from the main menu; back at the area menu.
void Write(Caller& c, const std::string& to, const std::string& subject, bool private_message,
           const std::string& text) {
  c.Line("m;w");
  ASSERT_TRUE(c.Expect("To (Enter for All): ")) << c.pending();
  c.Line(to);
  ASSERT_TRUE(c.Expect("Subject: ")) << c.pending();
  c.Line(subject);
  if (!to.empty()) {
    ASSERT_TRUE(c.Expect("Private (only you, the addressee and the sysop read it)? [y,N]: ")) << c.pending();
    c.Line(private_message ? "y" : "n");
  }
  ASSERT_TRUE(c.Expect("  1: ")) << c.pending();
  c.Line(text);
  ASSERT_TRUE(c.Expect("  2: ")) << c.pending();
  c.Line(".s");
  ASSERT_TRUE(c.Expect("is saved in General.")) << c.pending();
  c.Line("q");
  ASSERT_TRUE(c.Expect("[G]oodbye")) << c.pending();
}

void LogOff(Caller& c) {
  c.Line("g");
  ASSERT_TRUE(c.WaitClosed());
}

// Logs on; `seen` gets what came between the greeting and the menu (or the
// question whether to read the mail now, when `mail_question`).
std::unique_ptr<Caller> LogOnTo(BoardProcess& board, const std::string& name, const std::string& password,
                                bool mail_question, std::string* seen) {
  auto c = std::make_unique<Caller>(board.port());
  EXPECT_TRUE(c->ToTheNamePrompt()) << c->pending();
  c->Line(name);
  EXPECT_TRUE(c->Expect("Password: ")) << c->pending();
  c->Line(password);
  EXPECT_TRUE(c->Expect("minutes for this call.")) << c->pending();
  EXPECT_TRUE(c->ExpectAfter(mail_question ? "Read your mail now? [Y,n]: " : "[G]oodbye", seen)) << c->pending();
  return c;
}

TEST(Mail, NoticePrivateMessagesReceivedMarkAndDeleting) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  for (const char* name : {"Bob", "Cid"}) {
    Caller c(board.port());
    ASSERT_TRUE(c.SignUp(name, "password")) << c.pending();
    LogOff(c);
  }
  {
    Caller ann(board.port());
    ASSERT_TRUE(ann.SignUp("Ann", "password")) << ann.pending();
    Write(ann, "bob", "Secret", true, "Only for Bob.");
    Write(ann, "", "Hello all", false, "Hi everyone.");
    LogOff(ann);
  }

  std::string seen;
  // Cid: the private message to Bob is neither counted nor listed.
  auto cid = LogOnTo(board, "Cid", "password", false, &seen);
  EXPECT_NE(seen.find("You have 1 new message."), std::string::npos) << seen;
  cid->Line("m");
  ASSERT_TRUE(cid->Expect("Area 1 General: 1 new of 1 messages.")) << cid->pending();
  cid->Line("r");
  ASSERT_TRUE(cid->Expect("Read from message number (Enter for the first): ")) << cid->pending();
  cid->Line("");
  ASSERT_TRUE(cid->ExpectAfter("Subject: Hello all", &seen)) << cid->pending();
  EXPECT_NE(seen.find("Message 2 of 1 in General"), std::string::npos) << seen;
  cid->Line("p");
  ASSERT_TRUE(cid->Expect("This is the first one.")) << cid->pending();
  // Not Cid's to delete.
  cid->Line("d");
  ASSERT_TRUE(cid->Expect("You can delete only your own messages.")) << cid->pending();
  cid->Line("q");
  cid->Line("q");
  ASSERT_TRUE(cid->Expect("[G]oodbye")) << cid->pending();
  LogOff(*cid);

  // Bob: told of his mail, reads it at once; it is marked received.
  auto bob = LogOnTo(board, "Bob", "password", true, &seen);
  EXPECT_NE(seen.find("You have 2 new messages, 1 of them to you."), std::string::npos) << seen;
  bob->Line("");
  ASSERT_TRUE(bob->ExpectAfter("Only for Bob.", &seen)) << bob->pending();
  EXPECT_NE(seen.find("To:      Bob (private)\r\nSubject: Secret"), std::string::npos) << seen;
  bob->Line("q");
  ASSERT_TRUE(bob->Expect("[G]oodbye")) << bob->pending();
  LogOff(*bob);
  bob = LogOnTo(board, "Bob", "password", false, &seen);
  EXPECT_NE(seen.find("You have 1 new message."), std::string::npos) << seen;  // no mail now
  LogOff(*bob);

  // Ann deletes her public message: gone for everyone.
  auto ann = LogOnTo(board, "Ann", "password", false, &seen);
  ann->Line("m;r");
  ASSERT_TRUE(ann->Expect("Read from message number (Enter for the first): ")) << ann->pending();
  ann->Line("2");
  ASSERT_TRUE(ann->Expect("Subject: Hello all")) << ann->pending();
  ann->Line("d");
  ASSERT_TRUE(ann->Expect("Delete message 2? [y,N]: ")) << ann->pending();
  ann->Line("y");
  ASSERT_TRUE(ann->Expect("Message 2 is deleted.")) << ann->pending();
  ann->Line("q");
  ann->Line("q");
  ASSERT_TRUE(ann->Expect("[G]oodbye")) << ann->pending();
  LogOff(*ann);
  cid = LogOnTo(board, "Cid", "password", false, &seen);
  cid->Line("m");
  ASSERT_TRUE(cid->Expect("Area 1 General: 0 new of 0 messages.")) << cid->pending();
}

}  // namespace
