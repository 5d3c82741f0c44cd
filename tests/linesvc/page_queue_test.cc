/*
 * Exercises the line service's paging: USEADDPAGE queues a text into a free PageSlot of a target
 * LineBlock, USEDISPLAYPAGE writes every pending page to that caller and frees its slots, and
 * USELOCATEUSER and USELOCATECLOSEST find a logged-on line by name. The PageQueueTest fixture logs
 * on three callers and fixes the clock, so slot fields, refusal codes, the sysop screen counter
 * and the exact bytes sent for each page kind can be checked. LocateTest builds its own five-line
 * installation. The cross-process tests run a child role attached to the same installation,
 * showing that AttnSem and PageSem coordinate the sender and the line's reader.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "linesvc.h"
#include "platform/errors.h"
#include "platform/sem.h"
#include "supervise_fixture.h"
#include "support/child_process.h"

namespace {

using supervisetest::SuperviseTest;
using testsupport::FakeClock;
using testsupport::kTestInstallation;
using namespace supervisetest;

// Fixed clock value; QueuedAt and LastPageTime are compared against it.
constexpr int32_t kNow = 700000000;

class PageQueueTest : public SuperviseTest {
 protected:
  void SetUp() override {
    SuperviseTest::SetUp();
    LogOn(1, "Ann");
    LogOn(2, "Bartholomew Jones");
    LogOn(3, "Cy");
  }

  // Copies the text because USEADDPAGE takes a writable buffer and may cut it in place, as the
  // 200-character test shows.
  int16_t Add(const char* text, int target, int16_t kind, LineBlock* sender) {
    std::string copy = text;
    return USEADDPAGE(copy.data(), static_cast<int16_t>(target), kind, sender, lines());
  }
  // Counts occupied slots of line n, whether or not PagePending is set.
  int Busy(int n) {
    int busy = 0;
    for (const PageSlot& s : line(n)->PageSlots) busy += s.InUse != 0;
    return busy;
  }

  // Holds time at kNow, so the stored timestamps are deterministic.
  FakeClock clock_{kNow};
};

// ---------------------------------------------------------------- queuing

TEST_F(PageQueueTest, AQueuedPageFillsTheFirstSlotAndWakesTheLine) {
  // AttnSem is set beforehand so the test can see that queuing a page clears it.
  platform::SemSet(&line(1)->AttnSem);
  line(1)->PageSlots[0].InUse = 1;  // slot 0 busy: the page goes to slot 1
  ASSERT_EQ(Add("hello", 1, 3, line(2)), 0);
  const PageSlot& s = line(1)->PageSlots[1];
  EXPECT_EQ(s.InUse, 1);
  EXPECT_STREQ(s.SenderName, "Bartholomew J");  // 13 characters of the name
  EXPECT_EQ(s.SenderLine, 2);
  EXPECT_EQ(s.FromCaller, 1);
  EXPECT_EQ(s.Kind, 3);
  EXPECT_EQ(int32_t{s.QueuedAt}, kNow);  // packed fields are read by value
  EXPECT_STREQ(s.Text.get(), "hello");
  EXPECT_EQ(line(1)->PagePending, 1);
  EXPECT_EQ(int32_t{line(1)->LastPageTime}, kNow);
  EXPECT_FALSE(platform::SemIsSet(&line(1)->AttnSem));
  EXPECT_FALSE(platform::SemIsSet(&line(1)->PageSem));
}

struct KindCase {
  int16_t kind;
  bool with_sender;
  const char* name;
  int16_t from_caller, sender_line;
};
// gtest names each case in failure output by its kind alone.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.kind; }


class PageKindTest : public PageQueueTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(PageKindTest, SenderFieldsFollowTheKind) {
  const KindCase c = GetParam();
  ASSERT_EQ(Add("x", 1, c.kind, c.with_sender ? line(3) : nullptr), 0);
  const PageSlot& s = line(1)->PageSlots[0];
  EXPECT_STREQ(s.SenderName, c.name);
  EXPECT_EQ(s.FromCaller, c.from_caller);
  EXPECT_EQ(s.SenderLine, c.sender_line);
  EXPECT_EQ(s.Kind, c.kind);
}

// SenderName is "SysOp" for kind 1 and whenever there is no sender; FromCaller is 0 for kinds 1, 2
// and 8 and 1 for every other kind here, unknown 42 included; SenderLine is the sender's line, or
// 0 without one.
INSTANTIATE_TEST_SUITE_P(Kinds, PageKindTest,
                         ::testing::Values(KindCase{1, true, "SysOp", 0, 3},  // kind 1 is always the sysop
                                           KindCase{2, false, "SysOp", 0, 0},
                                           KindCase{3, true, "Cy", 1, 3},
                                           KindCase{4, true, "Cy", 1, 3},
                                           KindCase{5, false, "SysOp", 1, 0},
                                           KindCase{8, true, "Cy", 0, 3},
                                           KindCase{9, true, "Cy", 1, 3},
                                           KindCase{42, false, "SysOp", 1, 0}));

// Six pages fill every slot; the seventh returns 1 and leaves all six earlier texts in place.
TEST_F(PageQueueTest, SeventhPageToASilentLineIsRefused) {
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Add("p", 1, 2, nullptr), 0) << i;
  EXPECT_EQ(Add("seventh", 1, 2, nullptr), 1);
  EXPECT_EQ(Busy(1), 6);
  for (const PageSlot& s : line(1)->PageSlots) EXPECT_STREQ(s.Text.get(), "p");
}

// USEADDPAGE writes a terminator at index 159 of the caller's own buffer, so strlen of the
// sender's string drops from 200 to 159.
TEST_F(PageQueueTest, LongTextIsCutInTheSendersBuffer) {
  std::string text(200, 'x');
  ASSERT_EQ(USEADDPAGE(text.data(), 1, 2, nullptr, lines()), 0);
  EXPECT_EQ(strlen(text.c_str()), 159u);
  EXPECT_EQ(std::string(line(1)->PageSlots[0].Text.get()), std::string(159, 'x'));
}

// Boundary case: exactly 159 characters pass unchanged.
TEST_F(PageQueueTest, TextOf159CharactersIsKeptWhole) {
  std::string text(159, 'y');
  ASSERT_EQ(USEADDPAGE(text.data(), 1, 2, nullptr, lines()), 0);
  EXPECT_EQ(std::string(line(1)->PageSlots[0].Text.get()), text);
}

struct Refusal {
  const char* what;
  int target;
  int16_t result;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }


class RefusalTest : public PageQueueTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, NothingIsQueued) {
  const Refusal r = GetParam();
  line(2)->CallState = 1;                       // on line, not logged in
  line(3)->CallFlags = kCallFlagInChat | 0x04;  // in chat
  EXPECT_EQ(Add("no", r.target, 2, line(1)), r.result);
  for (int n = 0; n <= 3; ++n) {
    EXPECT_EQ(Busy(n), 0);
    EXPECT_EQ(line(n)->PagePending, 0);
  }
}

// The cases cover the console line, a line that is not logged in, chat, and targets past the end
// or negative; each test is named after its what field.
INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest,
                         ::testing::Values(Refusal{"console_nobody", 0, 3}, Refusal{"not_state_2", 2, 3},
                                           Refusal{"in_chat", 3, 1}, Refusal{"past_last_line", 4, 3},
                                           Refusal{"far_past", 5000, 3}, Refusal{"negative", -1, 3}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(PageQueueTest, ForgottenSenderIsRefusedForCallerPagesOnly) {
  UU1BIT(2, line(1)->ForgetSet);
  EXPECT_EQ(Add("hi", 1, 3, line(2)), 2);
  EXPECT_EQ(Add("hi", 1, 4, line(2)), 2);
  EXPECT_EQ(Busy(1), 0);
  EXPECT_EQ(Add("hi", 1, 3, line(3)), 0);  // another sender
  EXPECT_EQ(Add("Ann", 1, 5, line(2)), 0);  // log-in notice: no forget check
  EXPECT_EQ(Add("hi", 1, 3, nullptr), 0);   // no sender, nothing to forget
  EXPECT_EQ(Busy(1), 3);
}

// Only an accepted kind 3 page counts: 41 becomes 42 after "a", kinds 2 and 4 leave it there, and
// after three fills the slots are full, so "full" is refused with 1 and is not counted.
TEST_F(PageQueueTest, CallerPagesAreCounted) {
  inst_.Gis()->PagesTotal = 41;
  ASSERT_EQ(Add("a", 1, 3, line(2)), 0);
  EXPECT_EQ(inst_.Gis()->PagesTotal, 42u);
  ASSERT_EQ(Add("b", 1, 2, nullptr), 0);
  ASSERT_EQ(Add("c", 1, 4, line(2)), 0);
  EXPECT_EQ(inst_.Gis()->PagesTotal, 42u);
  for (int i = 0; i < 3; ++i) Add("fill", 1, 2, nullptr);
  EXPECT_EQ(Add("full", 1, 3, line(2)), 1);  // refused: not counted
  EXPECT_EQ(inst_.Gis()->PagesTotal, 42u);
}

// The counter sits in row 23, columns 21 to 28 of the sysop screen. Pages are counted all along,
// but the screen only shows the new total, 3, once the sender has neither StatHoldA nor StatHoldB
// set.
TEST_F(PageQueueTest, CountOnTheSysopsScreenUnlessTheSenderHoldsIt) {
  line(1)->SysopWatch = 0;
  ASSERT_EQ(SCRINIT(inst_.Gis()), 0);
  auto counter = [&] { return ScreenRow(23).substr(21, 8); };
  EXPECT_EQ(counter(), "Pages: 0");
  line(2)->StatHoldA = 1;
  ASSERT_EQ(Add("a", 1, 3, line(2)), 0);
  EXPECT_EQ(counter(), "Pages: 0");
  line(2)->StatHoldA = 0;
  line(2)->StatHoldB = 1;
  ASSERT_EQ(Add("b", 1, 3, line(2)), 0);
  EXPECT_EQ(counter(), "Pages: 0");
  line(2)->StatHoldB = 0;
  ASSERT_EQ(Add("c", 1, 3, line(2)), 0);
  EXPECT_EQ(counter(), "Pages: 3");
  SCROFF();
}

// ---------------------------------------------------------------- display

class PageDisplayTest : public PageQueueTest {
 protected:
  // A known CurColour lets tests check whether the display puts it back.
  void SetUp() override {
    PageQueueTest::SetUp();
    line(1)->CurColour = 37;
  }
  // Queues one page per entry into consecutive slots.
  void Queue(int16_t kind, const char* text, LineBlock* sender = nullptr) {
    // A failed ASSERT here only leaves this helper, not the test that called it.
    ASSERT_EQ(Add(text, 1, kind, sender), 0);
  }
};

// Only PagePending decides whether slots are read; a busy slot without it yields 0, no output and
// an untouched slot.
TEST_F(PageDisplayTest, NothingPendingWritesNothing) {
  line(1)->PageSlots[2].InUse = 1;  // a slot without PagePending is not looked at
  EXPECT_EQ(USEDISPLAYPAGE(line(1)), 0);
  EXPECT_EQ(Received(1), "");
  EXPECT_EQ(line(1)->PageSlots[2].InUse, 1);
}

// A colour of 0 gets plain text; a nonzero colour adds colour codes.
struct Shown {
  const char* what;
  int16_t kind;
  const char* text;
  uint8_t colour;  // UserColor of the receiving caller
  std::string bytes;
};
void PrintTo(const Shown& c, std::ostream* os) { *os << c.what; }


class KindDisplayTest : public PageDisplayTest, public ::testing::WithParamInterface<Shown> {};

// Besides the bytes, a display must clear PagePending, free the slot, restore CurColour to 37 and
// leave the trace fields set.
TEST_P(KindDisplayTest, BytesOfTheKind) {
  const Shown c = GetParam();
  Caller(1, c.colour);
  Queue(c.kind, c.text, line(2));
  EXPECT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(Received(1), c.bytes);
  EXPECT_EQ(line(1)->PagePending, 0);
  EXPECT_EQ(line(1)->PageSlots[0].InUse, 0);
  EXPECT_EQ(line(1)->CurColour, 37);
  EXPECT_STREQ(line(1)->TraceFile, "LINESVC");
  // Packed field, read by value as above.
  EXPECT_EQ(int16_t{line(1)->TraceLine}, 1369);
}

const std::string kName = "Bartholomew J";

// Kinds 3 and unknown 77 read "is paging you:"; kind 4 appends the text after "[ " and the name;
// kinds 5 and 6 name the line given in the text and end without a bell; kind 7 leads with a single
// line end; kind 8 prints a sysop header; kind 9 shows no name and turns {braces} into a
// highlighted word, with the braces dropped in plain mode.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindDisplayTest,
    ::testing::Values(
        Shown{"message", 4, " hello", 1,
              "\r\n\r\n" + kBrightGreen + "[ " + kBrightWhite + kName + kBrightGreen + " hello\r\n\r\n\a" + kWhite},
        Shown{"message_plain", 4, " hello", 0, "\r\n\r\n[ " + kName + " hello\r\n\r\n\a"},
        Shown{"log_in", 5, "2", 1,
              "\r\n\r\n" + kGreen + "[ " + kWhite + kName + kWhite + " Logged IN on line 2" + kGreen + " ]\r\n" +
                  kWhite},
        Shown{"log_in_plain", 5, "2", 0, "\r\n\r\n[ " + kName + " Logged IN on line 2 ]\r\n"},
        Shown{"log_off", 6, "2", 1,
              "\r\n\r\n" + kMagenta + "[ " + kWhite + kName + kWhite + " Logged OFF of line 2" + kMagenta +
                  " ]\r\n" + kWhite},
        Shown{"log_off_plain", 6, "2", 0, "\r\n\r\n[ " + kName + " Logged OFF of line 2 ]\r\n"},
        Shown{"notice", 7, " is here", 1,
              "\r\n" + kBrightGreen + "[ " + kBrightWhite + kName + kBrightWhite + " is here" + kBrightGreen +
                  " ]\r\n\a" + kWhite},
        Shown{"notice_plain", 7, " is here", 0, "\r\n[ " + kName + " is here ]\r\n\a"},
        Shown{"sysop_message", 8, "Closing soon", 1,
              "\r\n\r\n" + kBrightRed + ":: Message From System Operator ::\r\n\r\n" + kBrightRed +
                  "Closing soon\r\n\r\n\a" + kWhite},
        Shown{"sysop_message_plain", 8, "Closing soon", 0,
              "\r\n\r\n:: Message From System Operator ::\r\n\r\nClosing soon\r\n\r\n\a"},
        Shown{"highlighted", 9, "New {files} today", 1,
              "\r\n\r\n" + kCyan + "[ " + kCyan + "New " + kWhite + "files" + kCyan + " today" + kCyan + " ]\r\n\a" +
                  kWhite},
        Shown{"highlighted_plain", 9, "New {files} today", 0, "\r\n\r\n[ New files today ]\r\n\a"},
        Shown{"page", 3, "call me", 1,
              "\r\n\r\n" + kBrightWhite + kName + kYellow + " is paging you: " + kBrightCyan +
                  "call me\r\n\r\n\a" + kWhite},
        Shown{"page_plain", 3, "call me", 0, "\r\n\r\n" + kName + " is paging you: call me\r\n\r\n\a"},
        Shown{"unknown_kind", 77, "odd", 0, "\r\n\r\n" + kName + " is paging you: odd\r\n\r\n\a"}),
    [](const auto& info) { return std::string(info.param.what); });

// With slot 0 held, the pages go to slots 1 and 2 and come out with no leading line ends at all.
TEST_F(PageDisplayTest, PagesInLaterSlotsHaveNoLeadingBlankLines) {
  Caller(1, 0);
  line(1)->PageSlots[0].InUse = 1;
  Queue(2, "one");
  Queue(2, "two");
  line(1)->PageSlots[0].InUse = 0;  // only slots 1 and 2 hold pages
  ASSERT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(Received(1), "SysOp is paging you: one\r\n\r\n\aSysOp is paging you: two\r\n\r\n\a");
}

// Slot 0 gets the leading blank lines even though its page was queued second, because display
// walks the slots in index order.
TEST_F(PageDisplayTest, SlotOrderNotQueueOrder) {
  Caller(1, 0);
  line(1)->PageSlots[0].InUse = 1;
  Queue(2, "first");  // slot 1
  line(1)->PageSlots[0].InUse = 0;
  Queue(2, "second");  // slot 0
  ASSERT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(Received(1),
            "\r\n\r\nSysOp is paging you: second\r\n\r\n\aSysOp is paging you: first\r\n\r\n\a");
}

// The slot 0 page ends with two line ends, so the kind 5 and 6 notices that follow lead with a
// single line end.
TEST_F(PageDisplayTest, LogNoticesLeadByWhereTheCursorStands) {
  Caller(1, 0);
  Queue(2, "hi");        // slot 0 ends with two line ends
  Queue(5, "1", line(3));  // slot 1: the cursor is at a line start, one line end
  Queue(6, "1", line(3));
  ASSERT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(Received(1),
            "\r\n\r\nSysOp is paging you: hi\r\n\r\n\a"
            "\r\n[ Cy Logged IN on line 1 ]\r\n"
            "\r\n[ Cy Logged OFF of line 1 ]\r\n");
}

TEST_F(PageDisplayTest, HighlightedNoticeInALaterSlotHasNoLead) {
  Caller(1, 0);
  line(1)->PageSlots[0].InUse = 1;
  Queue(9, "{x}");
  line(1)->PageSlots[0].InUse = 0;
  // Leaves the cursor mid-line; the following Received discards these bytes so only the display
  // output is compared.
  SERWRITE("text", line(1));  // not at a line start
  Received(1);
  ASSERT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(Received(1), "[ x ]\r\n\a");
}

// A kind 5 notice in slot 0 leads with one line end instead of two when the cursor already stands
// at a line start.
TEST_F(PageDisplayTest, AdaptiveLeadAtALineStart) {
  Caller(1, 0);
  SERWRITE("prompt\n\r", line(1));
  Received(1);
  Queue(5, "2", line(2));
  ASSERT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(Received(1), "\r\n[ Bartholomew J Logged IN on line 2 ]\r\n");
}

TEST_F(PageDisplayTest, NoBeepForCallersWhoTurnedItOff) {
  Caller(1, 0);
  // kUserFlagNoBeep drops the trailing bell; kind 7 text is appended straight after the name.
  user(1)->UserFlags = kUserFlagNoBeep;
  Queue(7, "!", line(3));
  ASSERT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(Received(1), "\r\n[ Cy! ]\r\n");
}

// For a plain caller CurColour stays 44, yet the trace line is still recorded.
TEST_F(PageDisplayTest, ColourIsRestoredOnlyForColourCallers) {
  Caller(1, 0);
  line(1)->CurColour = 44;
  Queue(2, "x");
  ASSERT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(line(1)->CurColour, 44);  // never changed for a plain caller
  EXPECT_EQ(int16_t{line(1)->TraceLine}, 1369);
}

// Second display returns 0 because nothing is pending, and six fresh pages fit again.
TEST_F(PageDisplayTest, SlotsAreFreeAgainAfterTheDisplay) {
  for (int i = 0; i < 6; ++i) Queue(2, "p");
  ASSERT_EQ(USEDISPLAYPAGE(line(1)), 1);
  EXPECT_EQ(Busy(1), 0);
  EXPECT_EQ(USEDISPLAYPAGE(line(1)), 0);
  Received(1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Add("again", 1, 2, nullptr), 0);
}

// ---------------------------------------------------------------- locating

// Five lines: John on line 1, Joe on line 2, Jo on line 4.
class LocateTest : public testsupport::InstallationTest {
 protected:
  void SetUp() override {
    CreateInstallation(5);
    LogOn(1, "John");
    LogOn(2, "Joe");
    LogOn(4, "Jo");
  }
  // The name field is zeroed first so that no bytes of an earlier, longer name survive, since
  // comparison goes by the stored bytes.
  void LogOn(int n, const char* name) {
    memset(inst_.User(n)->UserName, 0, sizeof inst_.User(n)->UserName);
    strcpy(inst_.User(n)->UserName, name);
    inst_.Block(n)->CallState = 2;
  }
  LineBlock* line(int n) { return inst_.Block(n); }
  int16_t Closest(const char* name) {
    std::string copy = name;
    return USELOCATECLOSEST(copy.data(), inst_.Block(0));
  }
  int16_t Exact(const char* name) {
    std::string copy = name;
    return USELOCATEUSER(copy.data(), inst_.Block(0));
  }
};

TEST_F(LocateTest, ExactNameWinsOverAnEarlierPrefix) {
  EXPECT_EQ(Closest("jo"), 4);
  EXPECT_EQ(Exact("JO"), 4);
  line(4)->CallState = 1;  // Jo is not logged in: the first line whose name begins with Jo
  EXPECT_EQ(Closest("jo"), 1);
  EXPECT_EQ(Exact("jo"), -1);
}

// Normalising upper-cases only the first character and lower-cases the rest: "jOHN" becomes
// "John", "3RD mAN" becomes "3rd man".
TEST_F(LocateTest, NamesAreNormalisedInPlace) {
  char name[] = "jOHN";
  EXPECT_EQ(USELOCATEUSER(name, inst_.Block(0)), 1);
  EXPECT_STREQ(name, "John");
  char odd[] = "3RD mAN";
  EXPECT_EQ(USELOCATECLOSEST(odd, inst_.Block(0)), -1);
  EXPECT_STREQ(odd, "3rd man");
}

// An empty name matches as a prefix of any name, so closest returns the first logged-on line;
// exact never matches.
TEST_F(LocateTest, EmptyNameFindsTheFirstLoggedOnLine) {
  line(1)->CallState = 0;
  EXPECT_EQ(Closest(""), 2);
  EXPECT_EQ(Exact(""), -1);
}

// Only CallState 2 counts as logged on; states 0, 1 and 3 never match.
TEST_F(LocateTest, LineNotInState2IsNeverFound) {
  for (int16_t state : {0, 1, 3}) {
    for (int n = 1; n <= 4; ++n) line(n)->CallState = state;
    EXPECT_EQ(Closest("john"), -1) << state;
    EXPECT_EQ(Exact("john"), -1) << state;
    EXPECT_EQ(Closest(""), -1) << state;
  }
}

TEST_F(LocateTest, TheWalkEndsAtNumLines) {
  inst_.Gis()->NumLines = 2;
  EXPECT_EQ(Exact("jo"), -1);
  EXPECT_EQ(Closest("jo"), 1);
  EXPECT_EQ(Closest("joe"), -1);
}

TEST_F(LocateTest, ComparisonIsByBytes) {
  EXPECT_EQ(Closest("johnny"), -1);  // longer than any stored name
  EXPECT_EQ(Exact("joh"), -1);
  EXPECT_EQ(Closest("joh"), 1);
  LogOn(2, "Jo-anne");
  EXPECT_EQ(Closest("jo-"), 2);
}

// A name filling the whole field without a terminator still matches exactly, and a name one
// character longer does not.
TEST_F(LocateTest, FullLengthStoredNameWithoutTerminator) {
  memset(inst_.User(3)->UserName, 'x', sizeof inst_.User(3)->UserName);
  inst_.User(3)->UserName[0] = 'X';
  line(3)->CallState = 2;
  const std::string full = "X" + std::string(sizeof inst_.User(3)->UserName - 1, 'x');
  EXPECT_EQ(Exact(full.c_str()), 3);
  EXPECT_EQ(Closest((full + "x").c_str()), -1);
}

// ---------------------------------------------------------------- across processes

// The thread that serves line 1, in its own process: waits for a key in
// SERREADC; woken without one, it shows the pages and reports what it found.
CHILD_ROLE(page_reader) {
  // Attaches by the installation number in args[0]; exit codes are 2 for a failed attach, 3 if a
  // key arrived, 4 if the display found nothing and 5 if no page came within 1000 wakes.
  install::Installation inst;
  if (inst.Attach(std::atoi(args.at(0).c_str())) != platform::kNoError) return 2;
  LineBlock* b = inst.Block(1);
  for (int wakes = 0; wakes < 1000; ++wakes) {
    // SERREADC returns 0 when the line is woken without a key.
    const int16_t c = SERREADC(b);
    if (c != 0) return 3;  // no key was sent
    if (b->PagePending != 0) return USEDISPLAYPAGE(b) == 1 ? 0 : 4;
  }
  return 5;
}

// AttnSem is set before the child starts, and waiting until it sleeps puts the reader inside
// SERREADC before the page is added.
TEST_F(PageQueueTest, PageFromAnotherProcessWakesTheReaderAndIsShownThere) {
  Caller(1, 0);
  platform::SemSet(&line(1)->AttnSem);
  const pid_t reader = testsupport::SpawnChild("page_reader", {std::to_string(kTestInstallation)});
  ASSERT_TRUE(testsupport::WaitUntilSleeping(reader));
  ASSERT_EQ(Add("lunch?", 1, 3, line(2)), 0);
  ASSERT_EQ(testsupport::WaitChild(reader), 0);
  EXPECT_EQ(Received(1), "\r\n\r\nBartholomew J is paging you: lunch?\r\n\r\n\a");
  EXPECT_EQ(line(1)->PagePending, 0);
  EXPECT_EQ(Busy(1), 0);
}

// Another line's thread, in its own process, pages line 1 from line 3.
CHILD_ROLE(page_sender) {
  install::Installation inst;
  if (inst.Attach(std::atoi(args.at(0).c_str())) != platform::kNoError) return 2;
  std::string text = args.at(1);
  return USEADDPAGE(text.data(), 1, 3, inst.Block(3), inst.Block(0));
}

TEST_F(PageQueueTest, SenderInAnotherProcessWaitsWhileTheQueueIsShown) {
  // Holding PageSem without waiting makes the child's add block; no slot fills until SemClear
  // releases it.
  platform::SemRequest(&line(1)->PageSem, platform::kNoWait);  // a display in progress
  const pid_t sender = testsupport::SpawnChild("page_sender", {std::to_string(kTestInstallation), "hi Ann"});
  ASSERT_TRUE(testsupport::WaitUntilSleeping(sender));
  EXPECT_EQ(Busy(1), 0);
  platform::SemClear(&line(1)->PageSem);
  ASSERT_EQ(testsupport::WaitChild(sender), 0);
  EXPECT_STREQ(line(1)->PageSlots[0].Text.get(), "hi Ann");
  EXPECT_STREQ(line(1)->PageSlots[0].SenderName, "Cy");
  EXPECT_EQ(line(1)->PageSlots[0].SenderLine, 3);
}

// A target in chat is refused with 1, which the child passes on as its exit status.
TEST_F(PageQueueTest, SenderInAnotherProcessIsToldTheTargetIsInChat) {
  line(1)->CallFlags = kCallFlagInChat;
  const pid_t sender = testsupport::SpawnChild("page_sender", {std::to_string(kTestInstallation), "x"});
  EXPECT_EQ(testsupport::WaitChild(sender), 1);
  EXPECT_EQ(Busy(1), 0);
}

}  // namespace
