// The line editor, driven at a real line as a caller would: keys go into the
// line's serial ring, what the caller sees is read at the far end of the
// line's socket. The editor runs in a thread of its own; time rules use the
// fake clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "global_hook.h"
#include "line_fixture.h"
#include "linesvc.h"
#include "platform/lowmem.h"

namespace {

using testsupport::FakeClock;
using testsupport::Hook;

constexpr int32_t kStart = 700000000;
constexpr int kLine = 1;

std::string Prompt(int n) {
  char text[16];
  snprintf(text, sizeof text, "\r\n%3d: ", n);
  return text;
}

class EditorTest : public testsupport::LineOutputTest {
 protected:
  void SetUp() override {
    LineOutputTest::SetUp();
    Hook() = {};
    Hook().forward = true;  // global commands are NODELINK's own
    for (int n = 0; n <= kSerialLines; ++n) {
      line(n)->CallState = 2;
      line(n)->CallEnd = kStart + 3600;
      line(n)->LogonTime = kStart;
      Caller(n, 0);  // plain terminal: what is echoed is easy to read
    }
  }
  void TearDown() override {
    if (editor_.joinable()) Finish();
    Hook() = {};
    FREELNTYPE(list_);
    LineOutputTest::TearDown();
  }

  // Types keys at line 1, waiting for room in the ring when it is full.
  void Type(const std::string& keys) {
    size_t done = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done < keys.size() && std::chrono::steady_clock::now() < until) {
      const auto* p = reinterpret_cast<const uint8_t*>(keys.data()) + done;
      done += inst_.PutSerial(kLine, std::span<const uint8_t>(p, keys.size() - done));
      if (done < keys.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(done, keys.size());
  }

  void Start(std::function<int16_t()> run) {
    done_ = false;
    tid_ = 0;
    editor_ = std::thread([this, run] {
      tid_ = gettid();
      result_ = run();
      done_ = true;
    });
  }
  void StartLineEdit(int16_t maxLines = 20) {
    list_ = reinterpret_cast<LNTYPE*>(0x1);  // LINEEDIT must set it
    Start([this, maxLines] { return LINEEDIT(&list_, maxLines, line(kLine)); });
  }

  // Waits for the editor to return; a test that left it waiting for keys
  // ends the call so that the thread comes home, and fails.
  void Finish() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done_) {
      ADD_FAILURE() << "the editor is still waiting; seen so far:\n" << Seen();
      line(kLine)->CallState = 0;
      while (!done_) {
        inst_.Wake(kLine);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    editor_.join();
    Collect();
  }

  // LINEEDIT on line 1 with the keys typed ahead.
  int16_t Edit(const std::string& keys, int16_t maxLines = 20) {
    StartLineEdit(maxLines);
    Type(keys);
    Finish();
    return result_;
  }

  // What the caller has seen so far.
  const std::string& Seen() {
    Collect();
    return seen_;
  }
  void ForgetSeen() {
    Collect();
    seen_.clear();
  }
  // Waits until the caller has seen `text` (false after 20 s).
  bool WaitToSee(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Seen().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{Peer(kLine), POLLIN, 0};
      poll(&p, 1, 10);
    }
    return true;
  }

  // Waits until the editor's thread sleeps in the kernel: with the keys
  // typed so far taken, it waits for the next one.
  bool WaitUntilWaiting() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (tid_ != 0) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid_) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t paren = all.rfind(')');
        if (paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'S') return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::vector<std::string> Lines(const LNTYPE* list) const {
    std::vector<std::string> out;
    for (const LNTYPE* n = list; n != nullptr; n = n->NextLine.get()) {
      EXPECT_EQ(static_cast<size_t>(n->LineLength), strlen(n->LineText));
      out.emplace_back(n->LineText);
    }
    return out;
  }
  std::vector<std::string> Lines() const { return Lines(list_); }

  // A list of the given lines, as the main program would have it.
  LNTYPE* MakeList(const std::vector<std::string>& lines) {
    std::string file;
    for (const std::string& l : lines) file += l + "\r\n";
    char pattern[] = "/tmp/editorXXXXXX";
    const int fd = mkstemp(pattern);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);
    LNTYPE* list = nullptr;
    int16_t status = 0, count = 0;
    EXPECT_EQ(FILETOLNTYPE(&list, pattern, 80, 100, 0, &status, &count), 0);
    unlink(pattern);
    return list;
  }

  FakeClock clock_{kStart};
  LNTYPE* list_ = nullptr;
  std::atomic<int16_t> result_{-99};

 private:
  void Collect() { seen_ += Received(kLine); }

  std::thread editor_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  std::string seen_;
};

TEST_F(EditorTest, ADotFirstMeansNothingWasEntered) {
  EXPECT_EQ(Edit(".\r"), 1);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(Seen(),
            "\r\nBegin inputting text. Enter '.' at beginning of new line to finish.\r\n" + Prompt(1) +
                ".");
}

TEST_F(EditorTest, DotCommandsEndEntryAndRunAtOnce) {
  struct Case {
    const char* keys;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\rtwo\r.s\r", {"one", "two"}},
      {"...\r.S and more\r", {"..."}},
      {".x marks\r.\rs\r", {".x marks"}},  // not a menu letter: text
      {"ab\bc\r\b\b.S\r", {"ac"}},         // editing keys; a BS on an empty line does nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Edit(c.keys), 0) << c.keys;
    EXPECT_EQ(Lines(), c.lines) << c.keys;
    FREELNTYPE(list_);
    list_ = nullptr;
  }
  EXPECT_EQ(Seen().find("Select Edit Option"), Seen().rfind("Select Edit Option"));  // only once
  EXPECT_STREQ(line(kLine)->TraceFile, "OS2LED");
  EXPECT_EQ(int16_t{line(kLine)->TraceLine}, 133);  // the fixed trace point of the menu's decision
  EXPECT_EQ(line(kLine)->Checkpoint, 0);  // save
}

TEST_F(EditorTest, TheLineLimitWarnsThenReturnsToTheMenu) {
  EXPECT_EQ(Edit("1\r2\r3\r4\r5\rs\r", 5), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  const std::string& seen = Seen();
  const size_t third = seen.find(Prompt(3) + "3");
  const size_t two_left = seen.find("\r\nOnly two lines left!\r\n\a");
  const size_t fourth = seen.find(Prompt(4));
  const size_t maximum = seen.find("\r\nMaximum lines reached, returning to menu\r\n\a");
  const size_t menu = seen.find("Select Edit Option [S,A,D,E,I,L,C,H,?]: ");
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(third, two_left);
  EXPECT_LT(two_left, fourth);
  EXPECT_LT(fourth, maximum);
  EXPECT_LT(maximum, menu);
  EXPECT_EQ(seen.find(Prompt(6)), std::string::npos);
}

TEST_F(EditorTest, WordWrapCarriesThePartialWordAlreadyEchoed) {
  // 65 characters of words, then "wrapped" typed on: the 70th character falls
  // inside it, so "wrapp" goes to line 2 and is echoed after its prompt.
  std::string words;
  while (words.size() < 65) words += "word ";
  words.resize(65);  // ends "... word " with a blank at index 64
  ASSERT_EQ(words.back(), ' ');
  EXPECT_EQ(Edit(words + "wrapped\r.\rs\r"), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{words, "wrapped"}));
  EXPECT_NE(Seen().find(words + "wrapp\b \b\b \b\b \b\b \b\b \b" + Prompt(2) + "wrapped"), std::string::npos)
      << Seen();
}

TEST_F(EditorTest, ALineWithoutABreakStaysWhole) {
  const std::string x70(70, 'x');
  EXPECT_EQ(Edit(x70 + "yz\r.\rs\r"), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{x70, "yz"}));
  std::string erase;
  for (int i = 0; i < 70; ++i) erase += "\b \b";
  EXPECT_NE(Seen().find(x70 + erase + x70 + Prompt(2) + "yz"), std::string::npos);
}

TEST_F(EditorTest, ABlankAsThe70thCharacterEndsTheLine) {
  const std::string line1 = std::string(69, 'x') + " ";
  EXPECT_EQ(Edit(line1 + "next\r.\rs\r"), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{line1, "next"}));
  EXPECT_NE(Seen().find(line1 + Prompt(2) + "next"), std::string::npos);
}

TEST_F(EditorTest, ATabAddsFourBlanksAndMayCarryALineTo71) {
  EXPECT_EQ(Edit("a\tb\r" + std::string(68, 'x') + "\t" + "c\r.\rs\r"), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"a    b", std::string(68, 'x') + "   ", "c"}));
}

TEST_F(EditorTest, DeletingLineOneThenContinuingAppendsAfterTheLastLine) {
  EXPECT_EQ(Edit("a\rb\rc\r.d\r1\rc\rd\r.\rs\r"), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_NE(Seen().find("\r\nDelete which line? 1\r\n\r\nLine 1 deleted!\r\n"), std::string::npos);
  EXPECT_NE(Seen().find(Prompt(3) + "d"), std::string::npos);  // numbered on from the count
}

TEST_F(EditorTest, DeleteRefusesMissingLinesAndTheOnlyLine) {
  EXPECT_EQ(Edit("a\r.d\r0\rd\r2\rd\rx\rd\r1\rs\r"), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"a"});
  const std::string& seen = Seen();
  size_t at = 0, missing = 0;
  while ((at = seen.find("\r\nSorry, that line does not exist!\r\n", at)) != std::string::npos) {
    ++missing;
    ++at;
  }
  EXPECT_EQ(missing, 3u);
  EXPECT_NE(seen.find("\r\nSorry, you can't delete the only line left!\r\n"), std::string::npos);
}

TEST_F(EditorTest, ReplaceEditsTheFirstMatchAndCutsAt70) {
  const std::string long_line = std::string(60, 'a') + "XY" + std::string(5, 'b');
  struct Case {
    std::string line, search, replacement, edited;
  } cases[] = {
      {"hello big world", "big ", "", "hello world"},
      {"one two one", "one", "three", "three two one"},
      {"start", "", ">> ", ">> start"},  // an empty search matches at the start
      {long_line, "XY", std::string(10, 'c'), (std::string(60, 'a') + std::string(10, 'c'))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Edit(c.line + "\r.e\r1\r" + c.search + "\r" + c.replacement + "\rs\r"), 0);
    EXPECT_EQ(Lines(), std::vector<std::string>{c.edited}) << c.line;
    EXPECT_NE(Seen().find("\r\nOld: " + c.line + "\r\n"), std::string::npos);
    EXPECT_NE(Seen().find("\r\nNew: " + c.edited + "\r\n"), std::string::npos) << c.line;
    FREELNTYPE(list_);
    list_ = nullptr;
  }
  EXPECT_EQ(Edit("some text\r.e\r1\rnone\rx\rs\r"), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"some text"});
  EXPECT_NE(Seen().find("\r\nText not found in old line!\r\n"), std::string::npos);
}

TEST_F(EditorTest, InsertLinksLinesBeforeTheChosenOne) {
  EXPECT_EQ(Edit("a\rc\r.i\r2\rb\r.\ri\r1\rz\r.s\r"), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"z", "a", "b", "c"}));
  EXPECT_NE(Seen().find("\r\nInsert text before what line? 2\r\n"), std::string::npos);
  EXPECT_NE(Seen().find(Prompt(2) + "b"), std::string::npos);
  EXPECT_NE(Seen().find(Prompt(1) + "z"), std::string::npos);
}

TEST_F(EditorTest, ListHelpAndInvalidLetters) {
  line(kLine)->User.get()->UserFlags = kUserFlagNoLineNumbers;
  EXPECT_EQ(Edit("first\rsecond\r.l\rh\rx\r?\rs\r"), 0);
  const std::string& seen = Seen();
  EXPECT_EQ(seen.find(Prompt(1)), std::string::npos);  // entry is not numbered
  EXPECT_NE(seen.find("\r\nfirst\r\nsecond\r\n"), std::string::npos);
  EXPECT_NE(seen.find(" 1: first\r\n 2: second\r\n"), std::string::npos);
  const std::string help =
      "<C> Continue - add more lines\r\n<I> Insert text before...\r\n<D> Delete a line\r\n"
      "<E> Edit a line\r\n<L> List the message\r\n<S> Save message\r\n"
      "<A> Abort without saving\r\n<H> Help - display this menu\r\n";
  const size_t first_help = seen.find(help);
  ASSERT_NE(first_help, std::string::npos);
  EXPECT_NE(seen.find(help, first_help + 1), std::string::npos);  // H and ?
  EXPECT_NE(seen.find("\r\nSorry, the command you entered is not valid. Please"
                      "\r\ntry again or enter H for Help.\r\n"),
            std::string::npos);
  EXPECT_NE(seen.find("\r\n[S]ave, [A]bort, [D]elete, [E]dit, [I]nsert, [L]ist, [C]ontinue"
                      "\r\nSelect Edit Option [S,A,D,E,I,L,C,H,?]: "),
            std::string::npos);
}

TEST_F(EditorTest, AbortAsksFirst) {
  EXPECT_EQ(Edit("keep\r.a\rn\rs\r"), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"keep"});
  EXPECT_NE(Seen().find("\r\nAbort without saving work, [Y]es, [N]o? n\r\n"), std::string::npos);
  FREELNTYPE(list_);
  EXPECT_EQ(Edit("gone\r.a\ry\r"), 2);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(line(kLine)->Checkpoint, 1);
}

TEST_F(EditorTest, GlobalCommandsTypedAsTextAreNotStored) {
  EXPECT_EQ(Edit("/t\rreal\r/usr is text\r.\rs\r"), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"real", "/usr is text"}));
  EXPECT_EQ(Hook().offered, (std::vector<std::string>{"/t", "/usr"}));
  const std::string& seen = Seen();
  const size_t report = seen.find("Time Left This Call: ");
  ASSERT_NE(report, std::string::npos) << seen;
  EXPECT_NE(seen.find(Prompt(1) + "real", report), std::string::npos);  // line 1 asked again
  EXPECT_EQ(line(kLine)->CmdPending, 0);  // the words of a text line are no commands

  FREELNTYPE(list_);
  inst_.Gis()->GlobalCmdsOff = 1;
  Hook().offered.clear();
  EXPECT_EQ(Edit("/t\r.\rs\r"), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"/t"});
  EXPECT_TRUE(Hook().offered.empty());
}

TEST_F(EditorTest, ColoursFollowTheCallersTerminal) {
  Caller(kLine, 1);
  EXPECT_EQ(Edit("1\r2\r3\r4\r5\rs\r", 5), 0);
  const std::string& seen = Seen();
  EXPECT_NE(seen.find("\x1b[1;37m\r\nBegin inputting text. Enter '\x1b[1;33m.\x1b[1;37m' at beginning"),
            std::string::npos);
  EXPECT_NE(seen.find("\x1b[1;35m\r\n  1: \x1b[1;36m1"), std::string::npos);
  EXPECT_NE(seen.find("\x1b[1;33m\r\nOnly two lines left!\r\n\a\x1b[1;36m"), std::string::npos);
}

TEST_F(EditorTest, LnEditWorksOnAGivenListWithAPendingCommand) {
  LNTYPE* given = MakeList({"alpha", "beta"});
  int16_t count = 2;
  LNTYPE* out = nullptr;
  Start([&] { return LNEDIT(&out, given, 10, 'L', &count, line(kLine)); });
  Type("d\r1\rs\r");
  Finish();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Lines(out), std::vector<std::string>{"beta"});
  EXPECT_EQ(Seen().find("\r\n\r\n 1: alpha\r\n 2: beta\r\n"), 0u);  // no prompt before L
  FREELNTYPE(out);

  // Abort confirmed: the count comes back 0, the list still to the caller.
  given = MakeList({"x"});
  count = 1;
  out = nullptr;
  Start([&] { return LNEDIT(&out, given, 10, 0, &count, line(kLine)); });
  Type("a\ry\r");
  Finish();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(out, given);
  FREELNTYPE(out);
}

// Every node a cut-off entry made is released: the low-memory pool hands
// back exactly the blocks the test returned to it beforehand.
TEST_F(EditorTest, CarrierLossDuringEntryDiscardsTheText) {
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(platform::LowAlloc(sizeof(LNTYPE)));
  for (void* p : blocks) platform::LowFree(p);

  StartLineEdit();
  Type("a\rb\r");
  ASSERT_TRUE(WaitToSee(Prompt(3)));
  shutdown(Peer(kLine), SHUT_RDWR);  // the caller hangs up
  inst_.Wake(kLine);
  Finish();
  EXPECT_EQ(result_, 2);
  EXPECT_EQ(list_, nullptr);

  std::set<void*> again;
  for (size_t i = 0; i < blocks.size(); ++i) again.insert(platform::LowAlloc(sizeof(LNTYPE)));
  EXPECT_EQ(again, std::set<void*>(blocks.begin(), blocks.end()));
  for (void* p : again) platform::LowFree(p);
}

// An idle caller is stopped after more than 300 seconds without a key; a
// caller of level 99 is not, but the hard end of the call stops anyone.
TEST_F(EditorTest, TimeRulesOfTextEntry) {
  struct Case {
    uint8_t security;
    int32_t later;
    bool stopped;
    bool message;
  } cases[] = {
      {10, 300, false, false},
      {10, 301, true, true},
      {99, 301, false, false},
      {99, 3600 + 201, true, false},
  };
  for (const Case& c : cases) {
    clock_.Set(kStart);
    line(kLine)->CallState = 2;
    line(kLine)->User.get()->UserSecurity = c.security;
    ForgetSeen();
    StartLineEdit();
    Type("a\r");
    ASSERT_TRUE(WaitToSee(Prompt(2)));
    ASSERT_TRUE(WaitUntilWaiting());  // the keystroke clock of line 2 was started
    clock_.Set(kStart + c.later);
    const int before_wake = clock_.reads();
    inst_.Wake(kLine);
    ASSERT_TRUE(clock_.WaitForReads(before_wake + 1));  // the wake-up was looked at
    if (!c.stopped) {
      clock_.Set(kStart);
      Type(".\rs\r");
    }
    Finish();
    EXPECT_EQ(result_, c.stopped ? 2 : 0) << c.later;
    EXPECT_EQ(Seen().find("You have exceeded your time limit for entering text") != std::string::npos,
              c.message)
        << c.later;
    FREELNTYPE(list_);
    list_ = nullptr;
  }
}

}  // namespace

// Letters of the PC character set's upper half are kept in the text (a
// UTF-8 caller's umlauts arrive so from the bridge); controls and the PC's
// invisible blank are not.
TEST_F(EditorTest, ThePcLettersStayInTheText) {
  EXPECT_EQ(Edit("Gr\x81\xe1" "e aus K\x94ln\x01\xff\r.\rs\r"), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Gr\x81\xe1" "e aus K\x94ln"}));
}
