// Message and file areas of the board end to end: callers over telnet, and
// helper processes that post messages and promote a user in the board's data
// directory while it runs (as another program of the installation would).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "account_roles.h"
#include "board_process.h"
#include "installation/installation.h"
#include "recstore.h"
#include "support/child_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;

// args: data directory, area, to, from, subject, text.
CHILD_ROLE(post_message) {
  // Changes into the board's data directory before UDBINIT, so the record store works there; 90
  // marks bad arguments or a failed setup.
  if (args.size() != 6 || chdir(args[0].c_str()) != 0 || UDBINIT(16) != 0) return 90;
  const std::string& text = args[5];
  // The exit code is MDBQUICKADD's result, so 0 means the message was added; the text length is
  // narrowed to 16 bits.
  return MDBQUICKADD(nullptr, static_cast<int16_t>(atoi(args[1].c_str())), args[2].c_str(),
                     args[3].c_str(), args[4].c_str(), text.c_str(), static_cast<int16_t>(text.size()));
}

// Posts into area 1, which the board shows as General, through the post_message child and returns
// its exit status.
int Post(const BoardProcess& board, const std::string& to, const std::string& from,
         const std::string& subject, const std::string& text) {
  return testsupport::WaitChild(
      testsupport::SpawnChild("post_message", {board.data_dir(), "1", to, from, subject, text}));
}

TEST(MessageAreas, NewMessagesAreCountedPerCallerAndReadForwardAndBackward) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  // All three are posted before Ann signs up, so each counts as new to her.
  ASSERT_EQ(Post(board, "All", "Sysop", "First", "one\r\n"), 0);
  ASSERT_EQ(Post(board, "All", "Sysop", "Second", "two\r\n"), 0);
  ASSERT_EQ(Post(board, "All", "Sysop", "Third", "three\r\n"), 0);
  {
    Caller ann(board.port());
    ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
    ann.Line("m");
    ASSERT_TRUE(ann.Expect("Area 1 General: 3 new of 3 messages.")) << ann.pending();
    // n reads the new messages in the area, starting from the first unread one.
    ann.Line("n");
    ASSERT_TRUE(ann.Expect("3 new of 3 messages in General.")) << ann.pending();
    ASSERT_TRUE(ann.Expect("Message 1 of 3 in General")) << ann.pending();
    ASSERT_TRUE(ann.Expect("Date:    ")) << ann.pending();
    std::string date;
    // ExpectAfter captures the text between the Date label and the From line, which is the date
    // alone.
    ASSERT_TRUE(ann.ExpectAfter("\r\nFrom:    Sysop", &date)) << ann.pending();
    // "12-Dec-2026 19:45": the whole year, a 24-hour clock.
    ASSERT_EQ(date.size(), 17u) << date;
    // Positions in the 17-character form: dashes at 2 and 6, the year at 7 to 10, a space at 11
    // and the colon at 14.
    EXPECT_EQ(date[2], '-');
    EXPECT_EQ(date[6], '-');
    EXPECT_EQ(date.substr(7, 2), "20") << date;
    EXPECT_EQ(date[14], ':') << date;
    ASSERT_TRUE(ann.Expect("To:      All"));
    ASSERT_TRUE(ann.Expect("Subject: First"));
    ASSERT_TRUE(ann.Expect("one"));
    ann.Line("");  // Enter reads on
    ASSERT_TRUE(ann.Expect("Message 2 of 3")) << ann.pending();
    // p steps back to message 1, and a second p at the first message gets the notice that it is
    // the first.
    ann.Line("p");
    ASSERT_TRUE(ann.Expect("Message 1 of 3")) << ann.pending();
    ann.Line("p");
    ASSERT_TRUE(ann.Expect("This is the first one.")) << ann.pending();
    ann.Line("q");
    // Message 2 was read: one is left.
    ann.Line("n");
    ASSERT_TRUE(ann.Expect("1 new of 3 messages in General.")) << ann.pending();
    ASSERT_TRUE(ann.Expect("Subject: Third")) << ann.pending();
    // After the last new message, n reports there are no more; a fresh n in the area then finds
    // none new.
    ann.Line("n");
    ASSERT_TRUE(ann.Expect("No more messages.")) << ann.pending();
    ann.Line("n");
    ASSERT_TRUE(ann.Expect("No new messages in General.")) << ann.pending();
    ann.Line("q");
    // g says goodbye, and WaitClosed waits for the board to drop the connection before the second
    // call.
    ann.Line("g");
    ASSERT_TRUE(ann.WaitClosed());
  }
  // These two posts are the only messages beyond the pointer saved in Ann's first call.
  ASSERT_EQ(Post(board, "All", "Sysop", "Fourth", "four\r\n"), 0);
  ASSERT_EQ(Post(board, "All", "Sysop", "Fifth", "five\r\n"), 0);
  {
    // The pointer outlives the call; another caller has a pointer of her own.
    Caller ann(board.port());
    ASSERT_TRUE(ann.LogOn("ann", "password1")) << ann.pending();
    ann.Line("m");
    EXPECT_TRUE(ann.Expect("Area 1 General: 2 new of 5 messages.")) << ann.pending();
    // r asks for a message number, and 4 opens Fourth directly.
    ann.Line("r");
    ASSERT_TRUE(ann.Expect("(Enter for the first): ")) << ann.pending();
    ann.Line("4");
    EXPECT_TRUE(ann.Expect("Message 4 of 5 in General")) << ann.pending();
    EXPECT_TRUE(ann.Expect("Subject: Fourth")) << ann.pending();
    // Bea signs up while Ann is still connected; her count of 5 new of 5 shows that Ann's reading
    // moved only Ann's pointer.
    Caller bea(board.port());
    ASSERT_TRUE(bea.SignUp("Bea", "password2")) << bea.pending();
    bea.Line("m");
    EXPECT_TRUE(bea.Expect("Area 1 General: 5 new of 5 messages.")) << bea.pending();
  }
  EXPECT_EQ(board.Stop(), 0);
}

TEST(MessageAreas, AMessageWrittenWithTheEditorIsReadByItsAddresseeWhoReplies) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  // Bob signs up first, so the name Ann writes to belongs to an existing caller.
  Caller bob(board.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  ann.Line("m;w");
  ASSERT_TRUE(ann.Expect("To (Enter for All): ")) << ann.pending();
  ann.Line("nobody");
  // The refusal repeats the typed name in name form: nobody becomes Nobody.
  ASSERT_TRUE(ann.Expect("There is no caller named Nobody.")) << ann.pending();
  ann.Line("w");
  ASSERT_TRUE(ann.Expect("To (Enter for All): ")) << ann.pending();
  ann.Line("bob");
  ASSERT_TRUE(ann.Expect("Subject: ")) << ann.pending();
  ann.Line("Lunch");
  // Enter takes the default No, so the message is public.
  ASSERT_TRUE(ann.Expect("[y,N]: ")) << ann.pending();  // private? no
  ann.Line("");
  ASSERT_TRUE(ann.Expect("Begin inputting text.")) << ann.pending();
  ASSERT_TRUE(ann.Expect("  1: ")) << ann.pending();
  ann.Line("Shall we meet at noon?");
  ASSERT_TRUE(ann.Expect("  2: ")) << ann.pending();
  ann.Line("The usual place.");
  ASSERT_TRUE(ann.Expect("  3: ")) << ann.pending();
  // .s saves straight from the editor, with no option menu.
  ann.Line(".s");
  ASSERT_TRUE(ann.Expect("Message 1 is saved in General.")) << ann.pending();

  // Two commands on one line: the message menu, then the messages addressed to the caller.
  bob.Line("m;y");
  ASSERT_TRUE(bob.Expect("1 message to you in General.")) << bob.pending();
  ASSERT_TRUE(bob.Expect("From:    Ann\r\nTo:      Bob\r\nSubject: Lunch\r\n\r\n"
                         "Shall we meet at noon?\r\nThe usual place.\r\n"))
      << bob.pending();
  // r replies: the addressee and the Re: subject are taken from the message just read.
  bob.Line("r");
  ASSERT_TRUE(bob.Expect("To:      Ann\r\nSubject: Re: Lunch")) << bob.pending();
  ASSERT_TRUE(bob.Expect("  1: ")) << bob.pending();
  bob.Line("Yes!");
  ASSERT_TRUE(bob.Expect("  2: ")) << bob.pending();
  // A lone dot ends the text and opens the edit options, where s saves.
  bob.Line(".");
  ASSERT_TRUE(bob.Expect("Select Edit Option")) << bob.pending();
  bob.Line("s");
  ASSERT_TRUE(bob.Expect("Message 2 is saved in General.")) << bob.pending();
  bob.Line("q");

  // Ann's own message counts among her new ones; the reply is hers.
  ann.Line("n");
  ASSERT_TRUE(ann.Expect("2 new of 2 messages in General.")) << ann.pending();
  ann.Line("n");
  ASSERT_TRUE(ann.Expect("Message 2 of 2 in General")) << ann.pending();
  ASSERT_TRUE(ann.Expect("From:    Bob\r\nTo:      Ann\r\nSubject: Re: Lunch\r\n\r\nYes!\r\n")) << ann.pending();

  // The board counts the messages written (the status screen shows it).
  install::Installation inst;
  ASSERT_EQ(inst.Attach(3), 0);  // the test board's installation (-n 3)
  // Ann's message and Bob's reply make two.
  EXPECT_EQ(inst.Gis()->MessageCount, 2);
  inst.Close();

  // An empty text sends nothing.
  ann.Line("q;w");
  ASSERT_TRUE(ann.Expect("To (Enter for All): ")) << ann.pending();
  // Enter at the To prompt addresses the message to All.
  ann.Line("");
  ASSERT_TRUE(ann.Expect("To:      All")) << ann.pending();
  ann.Line("Nothing");
  ASSERT_TRUE(ann.Expect("  1: ")) << ann.pending();
  // A dot on the first line leaves the text empty, so nothing is saved.
  ann.Line(".");
  EXPECT_TRUE(ann.Expect("Nothing was sent.")) << ann.pending();
  EXPECT_EQ(board.Stop(), 0);
}

// The caller moves between configured areas: each lists its new and total
// messages, an unknown number is refused and Enter stays in the area.
TEST(MessageAreas, TheCallerChoosesAmongTheConfiguredAreas) {
  char config[] = "/tmp/bbsconfXXXXXX";
  // mkstemp replaces the XXXXXX suffix in place, so config then holds the real path that is passed
  // to the board.
  const int fd = mkstemp(config);
  ASSERT_GE(fd, 0);
  // Two areas, 1 and 42, each given as number | name.
  const std::string text = "message_area = 1 | General\nmessage_area = 42 | Programming\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  BoardProcess board({"--config", config});
  ASSERT_TRUE(board.started()) << board.Output();
  // Posts into area 42 through the child role, so only Programming holds a message.
  ASSERT_EQ(testsupport::WaitChild(testsupport::SpawnChild(
                "post_message", {board.data_dir(), "42", "All", "Sysop", "Hello", "hi\r\n"})),
            0);
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  ann.Line("m");
  ASSERT_TRUE(ann.Expect("Area 1 General: 0 new of 0 messages.")) << ann.pending();
  ann.Line("a");
  ASSERT_TRUE(ann.Expect("   1  General")) << ann.pending();
  ASSERT_TRUE(ann.Expect("  42  Programming")) << ann.pending();
  // This is Programming's count in the list; General is still empty.
  ASSERT_TRUE(ann.Expect("1 new of 1")) << ann.pending();
  ASSERT_TRUE(ann.Expect("Area number, or Enter to stay: ")) << ann.pending();
  // 7 is not among the configured numbers, so it is refused.
  ann.Line("7");
  ASSERT_TRUE(ann.Expect("There is no such area.")) << ann.pending();
  ann.Line("a");
  ASSERT_TRUE(ann.Expect("Area number, or Enter to stay: ")) << ann.pending();
  ann.Line("42");
  ASSERT_TRUE(ann.Expect("Area 42 Programming: 1 new of 1 messages.")) << ann.pending();
  ann.Line("a");
  ASSERT_TRUE(ann.Expect("Area number, or Enter to stay: ")) << ann.pending();
  // Enter keeps area 42, so the following n reads Programming's message.
  ann.Line("");
  ann.Line("n");
  EXPECT_TRUE(ann.Expect("Message 1 of 1 in Programming")) << ann.pending();
  // mkstemp does not remove its file, so the test deletes it.
  unlink(config);
}

TEST(MessageAreas, YourMailFindsTheWholeNameAmongNamesSharingTheirFirstLetters) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  // Stored names keep 15 characters; the name index orders by the first 8.
  ASSERT_EQ(Post(board, "Margaret smith", "Ann", "Not for you", "a\r\n"), 0);
  ASSERT_EQ(Post(board, "Margaret thatch", "Ann", "Hello Maggie", "b\r\n"), 0);
  ASSERT_EQ(Post(board, "All", "Ann", "Everyone", "c\r\n"), 0);
  ASSERT_EQ(Post(board, "Margaret thatch", "Bea", "Again", "d\r\n"), 0);
  Caller c(board.port());
  // The 17-character name is stored as its first 15 characters, Margaret thatch, which is the name
  // that messages 2 and 4 are addressed to.
  ASSERT_TRUE(c.SignUp("Margaret thatcher", "password1")) << c.pending();
  c.Line("m;y");
  // Only messages 2 and 4 match; message 3 to All is not counted as mail to her.
  ASSERT_TRUE(c.Expect("2 messages to you in General.")) << c.pending();
  ASSERT_TRUE(c.Expect("Message 2 of 4")) << c.pending();
  ASSERT_TRUE(c.Expect("Subject: Hello Maggie"));
  c.Line("n");
  ASSERT_TRUE(c.Expect("Message 4 of 4")) << c.pending();
  ASSERT_TRUE(c.Expect("Subject: Again"));
  c.Line("n");
  ASSERT_TRUE(c.Expect("No more messages.")) << c.pending();
  // No part of the message to the other Margaret was shown.
  EXPECT_EQ(c.pending().find("Not for you"), std::string::npos);
  EXPECT_EQ(board.Stop(), 0);
}

TEST(FileAreas, TheSysopListsAFileAndCallersSeeItWithItsDescription) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  {
    Caller sam(board.port());
    // Sam starts at the default level for new callers, which the refusal below shows is not enough
    // to add files.
    ASSERT_TRUE(sam.SignUp("Sam", "password1")) << sam.pending();
    sam.Line("f;n");
    ASSERT_TRUE(sam.Expect("Only the sysop can add files.")) << sam.pending();
    sam.Line("q;g");
    ASSERT_TRUE(sam.WaitClosed());
  }
  // The level is written into the user database between Sam's calls, while the board keeps
  // running; his next logon gets the sysop menu.
  ASSERT_EQ(testsupport::SetSecurityLevel(board.data_dir(), "Sam", 99), 0);
  {
    Caller sam(board.port());
    ASSERT_TRUE(sam.LogOn("Sam", "password1")) << sam.pending();
    sam.Line("f");
    ASSERT_TRUE(sam.Expect("[N]ew entry")) << sam.pending();
    sam.Line("n");
    ASSERT_TRUE(sam.Expect("File name: ")) << sam.pending();
    sam.Line("readme.txt");
    ASSERT_TRUE(sam.Expect("1: ")) << sam.pending();
    sam.Line("What this board is about.");
    ASSERT_TRUE(sam.Expect("2: ")) << sam.pending();
    sam.Line("Read it first.");
    ASSERT_TRUE(sam.Expect("3: ")) << sam.pending();
    // An empty line ends the description after two lines.
    sam.Line("");
    ASSERT_TRUE(sam.Expect("readme.txt is listed in Files.")) << sam.pending();
    // Names are unique whatever their letter case.
    sam.Line("n");
    ASSERT_TRUE(sam.Expect("File name: ")) << sam.pending();
    // The same name in upper case is refused as a duplicate.
    sam.Line("README.TXT");
    ASSERT_TRUE(sam.Expect("A file of that name is already listed here.")) << sam.pending();
    sam.Line("n");
    ASSERT_TRUE(sam.Expect("File name: ")) << sam.pending();
    sam.Line("AAA.ZIP");
    ASSERT_TRUE(sam.Expect("1: ")) << sam.pending();
    // An empty first line lists the file with no description.
    sam.Line("");
    ASSERT_TRUE(sam.Expect("AAA.ZIP is listed in Files.")) << sam.pending();
  }
  Caller bob(board.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  bob.Line("f");
  ASSERT_TRUE(bob.Expect("[A]reas, [L]ist, [D]ownload, [U]pload, [Q]uit")) << bob.pending();
  bob.Line("l");
  // In name order, each with its description.
  ASSERT_TRUE(bob.Expect("AAA.ZIP\r\nreadme.txt\r\n    What this board is about.\r\n    Read it first.\r\n"))
      << bob.pending();
  // The count covers both entries that Sam listed.
  EXPECT_TRUE(bob.Expect("2 files.")) << bob.pending();
  EXPECT_EQ(board.Stop(), 0);
}

}  // namespace
