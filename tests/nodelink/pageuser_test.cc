// Paging another line: the dialogue, the name search, the answers, stacked
// input, and a page shown by a line served in another process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "installation/installation.h"
#include "linesvc.h"
#include "nodelink.h"
#include "nodelink_fixture.h"
#include "platform/errors.h"
#include "support/child_process.h"

namespace testsupport {
namespace {

constexpr int kJohn = 1, kJoe = 2, kMary = 3;

class PageUserTest : public NodelinkTest {
 protected:
  // The base SetUp runs first because LogOn fills the user records and line blocks it prepares.
  void SetUp() override {
    NodelinkTest::SetUp();
    LogOn(kJohn, Caller("John"));
    LogOn(kJoe, Caller("Joe"));
    LogOn(kMary, Caller("Mary"));
  }

  // Mary pages with the keys given; returns what she saw.
  std::string Page(std::string_view keys) {
    // The keys go into the serial ring before GLOPAGEUSER runs, so the dialogue reads them as if
    // typed; a return of 1 is expected in every case, refused or not.
    Type(kMary, keys);
    EXPECT_EQ(GLOPAGEUSER(lines(), line(kMary)), 1);
    return Received(kMary);
  }

  // A command prompt of the main program: the keys are read as a command.
  int16_t Command(std::string_view keys, std::string* out) {
    Type(kMary, keys);
    // The buffer is zeroed and larger than the 10 passed to SERGETCMD, so word stays terminated;
    // the tests expect -1 when the keys were taken up as a global command and 1 with the word read
    // (upper-cased, "m" gives "M").
    char word[16] = {};
    const int16_t result = SERGETCMD(word, 10, line(kMary));
    *out = word;
    return result;
  }

  int Queued(int n) {
    int count = 0;
    // A slot counts as queued when InUse is nonzero, whatever its other fields hold.
    for (const PageSlot& s : line(n)->PageSlots) count += s.InUse != 0;
    return count;
  }

  static bool EndsWith(const std::string& s, const std::string& end) {
    // The size test comes first so the offset s.size() - end.size() cannot wrap when end is longer
    // than s.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  }
};

TEST_F(PageUserTest, ANamePrefixFindsTheFirstCallerWhoseNameBeginsWithIt) {
  EXPECT_EQ(Page("jo\rhello John\r"),
            "\r\nUser to Page: jo\r\n"
            "\r\nEnter Message: hello John\r\n"
            "\r\nPage sent to John on line 1\r\n");
  const PageSlot& slot = line(kJohn)->PageSlots[0];
  EXPECT_EQ(slot.InUse, 1);
  EXPECT_EQ(slot.Kind, 3);
  EXPECT_EQ(slot.SenderLine, kMary);
  EXPECT_STREQ(slot.SenderName, "Mary");
  EXPECT_STREQ(slot.Text.get(), "hello John");
  EXPECT_EQ(line(kJohn)->PagePending, 1);
  EXPECT_EQ(Queued(kJoe), 0);
}

TEST_F(PageUserTest, AnExactNameWinsOverAPrefix) {
  LogOn(4, Caller("Jo"));
  EXPECT_TRUE(EndsWith(Page("JO\rhi\r"), "\r\nPage sent to Jo on line 4\r\n"));
  EXPECT_EQ(Queued(4), 1);
  EXPECT_EQ(Queued(kJohn), 0);
}

TEST_F(PageUserTest, ColoursOfPromptsAndAnswer) {
  user(kMary)->UserColor = 1;
  const std::string seen = Page("jo\rhey\r");
  // Prompt in bright green, then the installation's default colour for the answer.
  EXPECT_EQ(seen.rfind(Colour(96) + "\r\nUser to Page: " + Colour(37) + "jo\r\n", 0), 0u) << seen;
  EXPECT_NE(seen.find(Colour(96) + "\r\nEnter Message: " + Colour(37) + "hey\r\n"),
            std::string::npos);
  // Name and line number highlighted; the second brace is never closed.
  EXPECT_TRUE(EndsWith(seen, Colour(101) + "\r\nPage sent to " + Colour(99) + "John" +
                                 Colour(101) + " on line " + Colour(99) + "1\r\n"))
      << seen;
}

TEST_F(PageUserTest, PagingOnesOwnNameQueuesIntoOnesOwnQueue) {
  EXPECT_TRUE(EndsWith(Page("mary\rnote to self\r"), "\r\nPage sent to Mary on line 3\r\n"));
  EXPECT_EQ(line(kMary)->PagePending, 1);
  EXPECT_STREQ(line(kMary)->PageSlots[0].Text.get(), "note to self");
  // The next prompt shows it.
  Type(kMary, "\r");
  char answer[8];
  EXPECT_EQ(SERGETSTR(answer, 5, line(kMary)), 0);
  EXPECT_NE(Received(kMary).find("Mary is paging you: note to self"), std::string::npos);
  EXPECT_EQ(line(kMary)->PagePending, 0);
}

TEST_F(PageUserTest, EnterAloneAtTheMessagePromptSendsAndWritesNothing) {
  // The second CR is the empty message: the dialogue ends there with no "Page sent" answer and no
  // slot filled.
  EXPECT_EQ(Page("john\r\r"), "\r\nUser to Page: john\r\n\r\nEnter Message: \r\n");
  EXPECT_EQ(Queued(kJohn), 0);
  EXPECT_EQ(line(kJohn)->PagePending, 0);
}

TEST_F(PageUserTest, ANameThatMatchesNobodyIsNormalisedAndNothingIsQueued) {
  user(kMary)->UserColor = 1;
  // "zEKE" comes back as "Zeke", first letter upper and the rest lower, and the dialogue stops
  // before asking for a message.
  const std::string seen = Page("zEKE\r");
  EXPECT_TRUE(EndsWith(seen, Colour(97) + "\r\n" + Colour(101) + "Zeke" + Colour(97) +
                                 " is not currently logged in!\r\n"))
      << seen;
  EXPECT_EQ(seen.find("Enter Message"), std::string::npos);
  for (int n = 0; n < kLines; ++n) EXPECT_EQ(Queued(n), 0) << n;
}

TEST_F(PageUserTest, UnknownNameWithTheMessageOnOneStackedLineDiscardsTheMessage) {
  std::string word;
  // The name and message follow "/p" on one line; with no such caller the words after the name are
  // thrown away, CmdPending is 0, and the next Command reads fresh keys.
  EXPECT_EQ(Command("/p zeke are you there\r", &word), -1);
  const std::string seen = Received(kMary);
  EXPECT_TRUE(EndsWith(seen, "\r\nZeke is not currently logged in!\r\n")) << seen;
  EXPECT_EQ(seen.find("User to Page"), std::string::npos);  // prompts stay silent
  EXPECT_EQ(line(kMary)->CmdPending, 0);
  // The next command is read from the caller, not from the message.
  EXPECT_EQ(Command("m\r", &word), 1);
  EXPECT_EQ(word, "M");
}

TEST_F(PageUserTest, AWholePageOnOneStackedLine) {
  std::string word;
  EXPECT_EQ(Command("/P jo are you there?\r", &word), -1);
  // Only the echoed command line and the answer are written: stacked input answers both prompts
  // without showing them.
  EXPECT_EQ(Received(kMary), "/P jo are you there?\r\n\r\nPage sent to John on line 1\r\n");
  EXPECT_STREQ(line(kJohn)->PageSlots[0].Text.get(), "are you there?");
  EXPECT_EQ(line(kMary)->CmdPending, 0);
}

// One way John's line refuses a page: arrange sets his block up, answer is the expected ending of
// what Mary sees.
struct Refusal {
  const char* what;
  void (*arrange)(LineBlock* john);
  const char* answer;
};

TEST_F(PageUserTest, TheAnswerSaysWhyAPageWasNotQueued) {
  const Refusal cases[] = {
      {"in a sysop chat", [](LineBlock* j) { j->CallFlags = kCallFlagInChat; },
       "\r\nJohn can not receive pages right now, try again shortly\r\n"},
      {"six pages waiting",
       [](LineBlock* j) {
         for (PageSlot& s : j->PageSlots) s.InUse = 1;
       },
       "\r\nJohn can not receive pages right now, try again shortly\r\n"},
      {"forgot the sender", [](LineBlock* j) { UU1BIT(kMary, j->ForgetSet); },
       "\r\nJohn has chosen to forget you\r\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case first restores John to a caller who accepts pages (new log-on, no call flags,
    // empty forget set, empty queue) so one case's arrangement cannot leak into the next.
    LogOn(kJohn, Caller("John"));
    line(kJohn)->CallFlags = 0;
    memset(line(kJohn)->ForgetSet, 0, sizeof line(kJohn)->ForgetSet);
    for (PageSlot& s : line(kJohn)->PageSlots) s.InUse = 0;
    c.arrange(line(kJohn));
    // Counted before paging because the full-queue case starts with every slot in use; the count
    // must stay the same.
    const int before = Queued(kJohn);
    EXPECT_TRUE(EndsWith(Page("john\rhello\r"), c.answer));
    EXPECT_EQ(Queued(kJohn), before);
  }
}

TEST_F(PageUserTest, ATargetWhoLogsOffBeforeTheMessageIsGivenIsNotPaged) {
  Type(kMary, "john\r");
  // GLOPAGEUSER runs on a thread because it blocks at the message prompt until the message is
  // typed.
  std::thread sender([&] { GLOPAGEUSER(lines(), line(kMary)); });
  // Wait for the message prompt, then John leaves.
  std::string seen;
  // Polls up to 30000 times, 1 ms apart, for the message prompt, so John's CallState is cleared
  // only after his name was accepted; the send then finds him gone.
  for (int i = 0; i < 30000 && seen.find("Enter Message: ") == std::string::npos; ++i) {
    seen += Received(kMary);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  line(kJohn)->CallState = 0;
  Type(kMary, "hello\r");
  sender.join();
  seen += Received(kMary);
  EXPECT_TRUE(EndsWith(seen, "\r\nYour page could not be sent\r\n")) << seen;
  EXPECT_EQ(Queued(kJohn), 0);
}

TEST_F(PageUserTest, AMessageIsCutAt159Characters) {
  const std::string typed(200, 'x');
  // 205 keys do not fit the serial ring, so a thread feeds them as room appears; the message keeps
  // 159 of the 200 x's.
  TypeInBackground(kMary, "john\r" + typed + "\r");
  EXPECT_EQ(GLOPAGEUSER(lines(), line(kMary)), 1);
  EXPECT_EQ(std::string(line(kJohn)->PageSlots[0].Text.get()), typed.substr(0, 159));
}

TEST_F(PageUserTest, AGlobalCommandAtTheNamePromptIsCarriedOutAndTheNameAskedAgain) {
  const std::string seen = Page("/w\rjohn\rhi\r");
  // The list of callers must come before the name prompt that follows it, which shows the name was
  // asked again after /w was carried out.
  const size_t list = seen.find("Users Online:");
  ASSERT_NE(list, std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nUser to Page: john", list), std::string::npos) << seen;
  EXPECT_TRUE(EndsWith(seen, "\r\nPage sent to John on line 1\r\n"));
}

TEST_F(PageUserTest, AnEndedCallStopsTheDialogueSilently) {
  line(kMary)->CallState = 0;
  // With Mary's call ended, nothing at all is written, not even the name prompt.
  EXPECT_EQ(Page(""), "");
  // Logging off at the name prompt ends it too.
  LogOn(kMary, Caller("Mary"));
  // /off ends Mary's call at the name prompt; only the echoed prompt is written and no line gets a
  // page.
  EXPECT_EQ(Page("/off\r"), "\r\nUser to Page: /off\r\n");
  EXPECT_EQ(line(kMary)->CallState, 0);
  EXPECT_EQ(Queued(kJohn) + Queued(kJoe) + Queued(kMary), 0);
}

TEST_F(PageUserTest, NoPromptWhenTheCallsTimeIsUsedUp) {
  // CallEnd one second before kNow means the call's time is already over when the dialogue starts.
  line(kMary)->CallEnd = kNow - 1;
  const std::string seen = Page("john\rhello\r");
  EXPECT_EQ(seen.find("User to Page"), std::string::npos) << seen;
  EXPECT_EQ(line(kMary)->CallState, 0);  // the time limit ended the call
  EXPECT_EQ(Queued(kJohn), 0);
}

// John's line is served by another process, waiting for him to type.
CHILD_ROLE(serve_john) {
  // At(14, 3) is kNow, so the child's clock reads the same moment the parent's LogOn gave John's
  // call its hour from.
  TestClock clock(At(14, 3));
  install::Installation inst;
  // Each failure returns its own exit code (10, 11, 12) so the parent's WaitChild result shows
  // which step went wrong.
  if (inst.Attach(kTestInstallation) != platform::kNoError) return 10;
  LineBlock* john = inst.Block(std::stoi(args.at(0)));
  char answer[80];
  // The page is shown while he waits; the reader gives no answer then.
  if (SERGETSTR(answer, 60, john) != -1) return 11;
  return john->PagePending == 0 ? 0 : 12;
}

TEST_F(PageUserTest, APageFromOneProcessIsShownOnALineServedByAnother) {
  const pid_t child = SpawnChild("serve_john", {std::to_string(kJohn)});
  // The page is sent only once the child sleeps in SERGETSTR, so it arrives while John waits at a
  // prompt in the other process.
  ASSERT_TRUE(WaitUntilSleeping(child));
  std::string word;
  EXPECT_EQ(Command("/p john lunch at one?\r", &word), -1);
  // Exit code 0 means the child showed the page and cleared PagePending; the far end of John's
  // device then holds the text.
  EXPECT_EQ(WaitChild(child), 0);
  EXPECT_TRUE(EndsWith(Received(kMary), "Page sent to John on line 1\r\n"));
  EXPECT_NE(Received(kJohn).find("Mary is paging you: lunch at one?"), std::string::npos);
}

}  // namespace
}  // namespace testsupport
