// Refusing pages over telnet: a caller ignores another by name (for the
// call, wherever the other logs on) or takes no pages for now.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;

void Page(Caller& from, const std::string& to, const std::string& text) {
  from.Line("/p");
  ASSERT_TRUE(from.Expect("User to Page: ")) << from.pending();
  from.Line(to);
  ASSERT_TRUE(from.Expect("Enter Message: ")) << from.pending();
  from.Line(text);
}

TEST(Pages, IgnoredCallersAndNoPagesAreRefusedForTheCall) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller ann(board.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  auto bob = std::make_unique<Caller>(board.port());
  ASSERT_TRUE(bob->SignUp("Bob", "password2")) << bob->pending();
  Caller cid(board.port());
  ASSERT_TRUE(cid.SignUp("Cid", "password3")) << cid.pending();

  ann.Line("s");
  ASSERT_TRUE(ann.Expect("[N]o pages")) << ann.pending();
  ann.Line("i");
  ASSERT_TRUE(ann.Expect("Whose pages do you ignore")) << ann.pending();
  ann.Line("bob");
  ASSERT_TRUE(ann.Expect("Bob's pages are ignored for this call.")) << ann.pending();

  Page(*bob, "ann", "are you there?");
  EXPECT_TRUE(bob->Expect("Ann has chosen to forget you")) << bob->pending();
  Page(cid, "ann", "hello from Cid");
  EXPECT_TRUE(ann.Expect("Cid is paging you: hello from Cid")) << ann.pending();

  // Bob calls again on another line: still ignored for Ann's call.
  bob->Line("/off");
  ASSERT_TRUE(bob->WaitClosed());
  bob.reset();
  Caller bob_again(board.port());
  ASSERT_TRUE(bob_again.LogOn("Bob", "password2")) << bob_again.pending();
  Page(bob_again, "ann", "and now?");
  EXPECT_TRUE(bob_again.Expect("Ann has chosen to forget you")) << bob_again.pending();

  // The same name again: heard again.
  ann.Line("i");
  ASSERT_TRUE(ann.Expect("Whose pages do you ignore")) << ann.pending();
  ann.Line("Bob");
  ASSERT_TRUE(ann.Expect("You hear Bob's pages again.")) << ann.pending();
  Page(bob_again, "ann", "third try");
  EXPECT_TRUE(ann.Expect("Bob is paging you: third try")) << ann.pending();

  // No pages for now: everyone refused, and the who list shows '!'.
  ann.Line("n");
  ASSERT_TRUE(ann.Expect("No pages reach you for now")) << ann.pending();
  Page(cid, "ann", "lunch?");
  EXPECT_TRUE(cid.Expect("Ann has chosen to forget you")) << cid.pending();
  cid.Line("/w");
  EXPECT_TRUE(cid.Expect("Ann          !")) << cid.pending();
  ann.Line("n");
  ASSERT_TRUE(ann.Expect("Pages reach you again.")) << ann.pending();
  Page(cid, "ann", "lunch now?");
  EXPECT_TRUE(ann.Expect("Cid is paging you: lunch now?")) << ann.pending();
  cid.Line("/w");
  EXPECT_EQ(cid.ExpectAny({"Ann          !", "Ann           "}), 1) << cid.pending();  // no mark now
}

}  // namespace
