/*
 * Tests the line output routines on socketpair and pipe devices and the sysop's screen. The cases
 * cover where OUTPUTALL sends bytes, the chunk sizes it uses, and writes made by child processes
 * attached to the same installation. They also cover busy semaphores, linked lines, failing serial
 * writes, CR LF normalisation, paging with the More prompt, SERCHECKPAUSE, and colour and markup
 * writes. Expected text is built from kPrompt, kErase, Count and Repeat. OutputTest's Key queues
 * keystrokes in a line's serial ring for the prompts to read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "line_devices.h"
#include "line_fixture.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/sem.h"
#include "platform/serial_device.h"
#include "support/child_process.h"

namespace {

using testsupport::FakeClock;
using testsupport::kTestInstallation;
using testsupport::LineOutputTest;

constexpr const char* kPrompt = "..More [Y,n]..";
// The prompt is 14 characters long, so it is erased with 14 backspaces, 14 blanks and 14 more
// backspaces.
const std::string kErase = std::string(14, '\b') + std::string(14, ' ') + std::string(14, '\b');

size_t Count(const std::string& haystack, const std::string& needle) {
  // The search moves on by one character, so overlapping matches count; "aa" occurs twice in
  // "aaa".
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

std::string Repeat(const std::string& s, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

class OutputTest : public LineOutputTest {
 protected:
  void Key(int n, const std::string& keys) {
    // PutSerial returns how many bytes were stored, so a full ring fails the assertion instead of
    // dropping keys.
    ASSERT_EQ(inst_.PutSerial(n, std::span(reinterpret_cast<const uint8_t*>(keys.data()), keys.size())),
              keys.size());
  }
};

// ---------------------------------------------------------------- fan-out

struct Route {
  int16_t local_call, sysop_watch;
  bool serial, screen;
};

void PrintTo(const Route& r, std::ostream* os) { *os << "local" << r.local_call << "_watch" << r.sysop_watch; }

class RouteTest : public OutputTest, public ::testing::WithParamInterface<Route> {};

TEST_P(RouteTest, BytesGoWhereTheLineSays) {
  const Route r = GetParam();
  line(1)->LocalCall = r.local_call;
  line(1)->SysopWatch = r.sysop_watch;
  EXPECT_EQ(OUTPUTALL("hello", 5, line(1)), 1);
  EXPECT_EQ(Received(1), r.serial ? "hello" : "");
  EXPECT_EQ(ScreenRow(0), r.screen ? "hello" : "");
}

// From the table: LocalCall 1 suppresses the serial copy, and the screen gets a copy when the line
// is local or watched.
INSTANTIATE_TEST_SUITE_P(Fanout, RouteTest,
                         ::testing::Values(Route{0, 0, true, false}, Route{0, 1, true, true},
                                           Route{1, 0, false, true}, Route{1, 1, false, true}));

TEST_F(OutputTest, ConsoleLineWithoutLocalFlagsWritesToItsHandle) {
  // OUTPUTALL never looks at LineNo.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  line(0)->ComHandle = static_cast<uint16_t>(sv[0]);
  OUTPUTALL("x", 1, line(0));
  char got = 0;
  EXPECT_EQ(recv(sv[1], &got, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(got, 'x');
  EXPECT_EQ(ScreenRow(0), "");
  close(sv[0]);
  close(sv[1]);
}

TEST_F(OutputTest, NothingToWrite) {
  // The screen's change counter staying the same shows that a zero or negative length drew
  // nothing.
  const uint32_t changes = platform::Screen(screen()).Changes();
  line(1)->SysopWatch = 1;
  EXPECT_EQ(OUTPUTALL("abc", 0, line(1)), 1);
  EXPECT_EQ(OUTPUTALL("abc", -3, line(1)), 1);
  EXPECT_EQ(SERWRITE("", line(1)), 1);
  EXPECT_EQ(Received(1), "");
  EXPECT_EQ(platform::Screen(screen()).Changes(), changes);
}

// Chunk sizes, seen as the datagrams of a packet socket.
struct Chunking {
  int16_t link, watch, local, baud;
  size_t chunk;
};

void PrintTo(const Chunking& c, std::ostream* os) {
  *os << "link" << c.link << "_watch" << c.watch << "_baud" << static_cast<uint16_t>(c.baud);
}

class ChunkTest : public OutputTest, public ::testing::WithParamInterface<Chunking> {};

TEST_P(ChunkTest, SerialPiecesHaveTheLinesChunkSize) {
  const Chunking c = GetParam();
  // A seqpacket socket keeps message boundaries, so each recv returns exactly one write of
  // OUTPUTALL.
  NewDevice(1, SOCK_SEQPACKET);
  line(1)->LinkLine = c.link;
  line(1)->SysopWatch = c.watch;
  line(1)->LocalCall = c.local;
  line(1)->BaudRate = c.baud;
  const std::string text(100, 'z');
  OUTPUTALL(text.data(), 100, line(1));
  std::vector<size_t> sizes;
  char buf[200];
  for (ssize_t got; (got = recv(Peer(1), buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    sizes.push_back(static_cast<size_t>(got));
  // With a chunk of 6, 100 bytes give sixteen pieces of 6 and one of 4; with 40 they give 40, 40
  // and 20.
  std::vector<size_t> expected(100 / c.chunk, c.chunk);
  if (100 % c.chunk) expected.push_back(100 % c.chunk);
  EXPECT_EQ(sizes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ChunkTest,
    ::testing::Values(Chunking{-1, 0, 0, 2400, 40},   // not watched
                      Chunking{-1, 1, 0, 300, 3}, Chunking{-1, 1, 0, 1200, 3},
                      Chunking{-1, 1, 0, 2400, 6}, Chunking{-1, 1, 0, 9600, 10},
                      Chunking{-1, 1, 0, static_cast<int16_t>(19200), 10},
                      Chunking{3, 1, 0, 1200, 4},    // linked: 4 whatever the speed
                      Chunking{3, 0, 0, 9600, 4}));

// A door or another line's process writes through its own attach: the bytes
// reach the caller's device and the sysop's screen.
CHILD_ROLE(line_writer) {
  install::Installation inst;
  // args[0] is the installation number; exit codes 2 and 3 tell a failed attach from a failed
  // write.
  if (inst.Attach(std::atoi(args.at(0).c_str())) != platform::kNoError) return 2;
  return SERWRITE(args.at(1).c_str(), inst.Block(1)) == 1 ? 0 : 3;
}

TEST_F(OutputTest, AnotherProcessReachesTheCallerAndTheScreen) {
  line(1)->SysopWatch = 1;
  line(1)->BaudRate = 2400;
  const pid_t child = testsupport::SpawnChild("line_writer", {std::to_string(kTestInstallation), "from a door\n"});
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  // The lone "\n" goes out as CR LF, and the screen cursor ends at the start of the next row.
  EXPECT_EQ(Received(1), "from a door\r\n");
  EXPECT_EQ(ScreenRow(0), "from a door");
  EXPECT_EQ(screen()->row, 1);
  EXPECT_EQ(screen()->col, 0);
}

// The writer of a watched 2400 bit/s line: 100 bytes in one OUTPUTALL.
CHILD_ROLE(watched_writer) {
  install::Installation inst;
  if (inst.Attach(std::atoi(args.at(0).c_str())) != platform::kNoError) return 2;
  std::string text;
  // '!' + i % 90 runs from '!' to 'z', so every byte is printable and shows on the screen as sent.
  for (int i = 0; i < 100; ++i) text += static_cast<char>('!' + i % 90);
  OUTPUTALL(text.data(), 100, inst.Block(1));
  return 0;
}

char ProcessState(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return '?';
  char buf[512] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  const std::string line(buf, n);
  const auto close = line.rfind(')');
  // The state letter follows the last ')' and a space; rfind copes with a command name that itself
  // contains ')'.
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST_F(OutputTest, WatchedSlowLineInterleavesSerialBeforeScreen) {
  // The device is a packet pipe with room for one write: the writer blocks
  // on each serial piece until the test has taken the one before, so the
  // test sees exactly what reached the screen before each serial piece.
  int fds[2];
  // O_DIRECT puts the pipe in packet mode and F_SETPIPE_SZ shrinks it, so the single "#" fills it.
  ASSERT_EQ(pipe2(fds, O_DIRECT), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(write(fds[1], "#", 1), 1);  // the pipe is full
  {
    const int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    // If a second non-blocking write succeeds, the pipe holds more than one packet and the
    // interleaving cannot be observed.
    const ssize_t second = write(fds[1], "#", 1);
    fcntl(fds[1], F_SETFL, flags);
    if (second != -1) {
      close(fds[0]);
      close(fds[1]);
      GTEST_SKIP() << "this kernel's pipes hold more than one packet";
    }
  }
  line(1)->ComHandle = static_cast<uint16_t>(fds[1]);
  line(1)->SysopWatch = 1;
  line(1)->BaudRate = 2400;
  platform::Screen scr(screen());
  const uint32_t base = scr.Changes();

  const pid_t child = testsupport::SpawnChild("watched_writer", {std::to_string(kTestInstallation)});
  std::string expected_screen;
  char buf[128];
  // Piece -1 takes the filler "#"; pieces 0 to 15 are 6 bytes and piece 16 is 4, since a watched
  // 2400 bit/s line writes 6-byte chunks and 100 = 16 × 6 + 4.
  for (int piece = -1; piece < 17; ++piece) {
    // Wait until the writer is stuck on the next serial piece (or done).
    const uint32_t want = base + static_cast<uint32_t>(piece + 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const char state = ProcessState(child);
      // 'S' means the writer is blocked on the full pipe and 'Z' that it has finished; the change
      // count shows how many pieces reached the screen.
      if ((state == 'S' || state == 'Z') && scr.Changes() >= want) break;
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "piece " << piece;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (piece < 16) {
      // The pause gives a screen update that ran ahead of its serial piece time to show up in the
      // counter.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(scr.Changes(), want) << "screen ran ahead of the serial port at piece " << piece;
    }
    // Reading frees the pipe's slot, which lets the writer send its next serial piece.
    const ssize_t got = read(fds[0], buf, sizeof buf);
    if (piece < 0) {
      EXPECT_EQ(got, 1);
      continue;
    }
    EXPECT_EQ(got, piece < 16 ? 6 : 4) << "piece " << piece;
    if (got > 0) expected_screen.append(buf, static_cast<size_t>(got));
  }
  ASSERT_EQ(testsupport::WaitChild(child), 0);
  // There are 17 screen updates, one after each serial piece.
  EXPECT_EQ(scr.Changes(), base + 17);
  // The 100 characters run over onto row 1, so the two rows together must equal what the pipe
  // delivered.
  std::string shown = ScreenRow(0) + ScreenRow(1);
  EXPECT_EQ(shown, expected_screen);
  close(fds[0]);
  close(fds[1]);
}

// ------------------------------------------------------------- the screen

// Holds a semaphore of the installation until the parent lets it go (the
// parent holds line 3's PageSem and clears it).
CHILD_ROLE(sem_holder) {
  install::Installation inst;
  if (inst.Attach(std::atoi(args.at(0).c_str())) != platform::kNoError) return 2;
  Sem32* held = args.at(1) == "console" ? &inst.Gis()->ConsoleSem : &inst.Block(1)->LinkSem;
  if (platform::SemRequest(held, platform::kNoWait) != platform::kNoError) return 3;
  platform::SemRequest(&inst.Block(3)->PageSem, platform::kWaitForever);
  platform::SemClear(held);
  platform::SemClear(&inst.Block(3)->PageSem);
  return 0;
}

class HeldSemTest : public OutputTest {
 protected:
  pid_t Hold(const std::string& which) {
    // Taking PageSem before spawning makes the child block while it still holds its semaphore;
    // WaitUntilSleeping confirms that it is blocked.
    platform::SemRequest(&line(3)->PageSem, platform::kNoWait);
    const pid_t child = testsupport::SpawnChild("sem_holder", {std::to_string(kTestInstallation), which});
    EXPECT_TRUE(testsupport::WaitUntilSleeping(child));
    return child;
  }
  void Release(pid_t child) {
    platform::SemClear(&line(3)->PageSem);
    EXPECT_EQ(testsupport::WaitChild(child), 0);
  }
};

TEST_F(HeldSemTest, BusyConsoleDropsTheScreenCopyOnly) {
  line(1)->SysopWatch = 1;
  const pid_t child = Hold("console");
  ASSERT_TRUE(platform::SemIsSet(&inst_.Gis()->ConsoleSem));
  // With ConsoleSem held, OUTPUTSCREEN returns 0 and draws nothing, while the caller still gets
  // the serial copy.
  EXPECT_EQ(OUTPUTSCREEN("lost", 4, line(1)), 0);
  SERWRITE("caller", line(1));
  EXPECT_EQ(Received(1), "caller");
  EXPECT_EQ(ScreenText(), "");
  Release(child);
  SERWRITE("seen", line(1));
  EXPECT_EQ(ScreenText(), "seen");
  EXPECT_FALSE(platform::SemIsSet(&inst_.Gis()->ConsoleSem));
}

TEST_F(OutputTest, ScreenFollowsTheCallersAnsiOutput) {
  line(1)->SysopWatch = 1;
  // On the screen, colour 101 is drawn with attribute 0x0F and colour 36 with 0x03.
  SERCOLORWRITE("Welcome\n\r", 101, line(1));
  SERCOLORWRITE("[M]essages", 36, line(1));
  EXPECT_EQ(ScreenText(), "Welcome|[M]essages");
  EXPECT_EQ(screen()->cells[0][0].attr, 0x0F);
  EXPECT_EQ(screen()->cells[1][0].attr, 0x03);
}

TEST_F(OutputTest, ScreenWithoutGisRecordIsSkipped) {
  line(1)->LocalCall = 1;
  // With no Gis record the screen copy is skipped even for a local call, and OUTPUTALL still
  // returns 1.
  line(1)->Gis.clear();
  EXPECT_EQ(OUTPUTSCREEN("x", 1, line(1)), 0);
  EXPECT_EQ(OUTPUTALL("x", 1, line(1)), 1);
  EXPECT_EQ(ScreenText(), "");
}

// --------------------------------------------------------------- the link

TEST_F(OutputTest, LinkedLineReceivesRawBytesOnly) {
  // Both lines page at 24 lines with More on; the linked line's own paging, colour and line-end
  // state must stay untouched.
  Caller(1, 1, 24, 1);
  Caller(2, 1, 24, 1);
  line(1)->LinkLine = 2;
  line(1)->LinkBlock.set(line(2));
  line(2)->CurColour = 5;
  line(2)->LineEnds = 7;
  SERCOLORWRITE("one\ntwo\n", 101, line(1));
  const std::string expected = "\x1b[1;37mone\r\ntwo\r\n";
  EXPECT_EQ(Received(1), expected);
  EXPECT_EQ(Received(2), expected);
  EXPECT_EQ(line(2)->PageLines, 0);
  EXPECT_EQ(int{line(2)->LineEnds}, 7);
  EXPECT_EQ(line(2)->CurColour, 5);
  EXPECT_EQ(line(1)->PageLines, 2);
}

TEST_F(OutputTest, LinkToTheConsoleLineGoesToTheScreen) {
  line(1)->LinkLine = 0;
  line(1)->LinkBlock.set(line(0));
  SERWRITE("mirror", line(1));
  EXPECT_EQ(Received(1), "mirror");
  EXPECT_EQ(ScreenText(), "mirror");
}

TEST_F(OutputTest, StaleLinkBlockWithoutLinkDoesNothing) {
  line(1)->LinkLine = kNoLink;
  line(1)->LinkBlock.set(line(2));
  SERWRITE("alone", line(1));
  EXPECT_EQ(Received(2), "");
  line(1)->LinkLine = 2;
  line(1)->LinkBlock.clear();
  SERWRITE("alone", line(1));
  EXPECT_EQ(Received(2), "");
  EXPECT_EQ(Received(1), "alonealone");
}

TEST_F(HeldSemTest, BusyLinkSkipsTheLinkedCopyAfterTwoSeconds) {
  line(1)->LinkLine = 2;
  line(1)->LinkBlock.set(line(2));
  const pid_t child = Hold("link");
  // Four bytes fit in any chunk size, so there is exactly one wait of about 2 s for the busy
  // LinkSem.
  OUTPUTALL("abcd", 4, line(1));  // one chunk: one wait of 2 s
  EXPECT_EQ(Received(1), "abcd");
  EXPECT_EQ(Received(2), "");
  Release(child);
  OUTPUTALL("efgh", 4, line(1));
  EXPECT_EQ(Received(2), "efgh");
}

// ---------------------------------------------------------- serial writes

// A port whose output the far end held with XOFF, with a write time-out of
// 50 ms.
testsupport::PtyPair HeldPort() {
  testsupport::PtyPair p = testsupport::PtyPair::Open();
  platform::DeviceControlBlock dcb{};
  // Timeouts are in units of 10 ms: 5 gives 50 ms for writes and 100 gives 1 s for reads.
  dcb.write_timeout = 5;
  dcb.read_timeout = 100;
  dcb.flow = platform::kFlowAutoTransmit;
  dcb.xon_char = 0x11;
  dcb.xoff_char = 0x13;
  EXPECT_EQ(platform::DeviceSetControlBlock(p.slave.get(), dcb), platform::kNoError);
  // The master sends XOFF (0x13); the loop polls until the slave stops reporting POLLOUT, giving
  // up after 2000 tries.
  EXPECT_TRUE(testsupport::WriteAll(p.master.get(), std::vector<uint8_t>{0x13}));
  for (int i = 0; i < 2000; ++i) {  // until the XOFF has gone through the pty
    pollfd pf{p.slave.get(), POLLOUT, 0};
    if (poll(&pf, 1, 1) == 0) break;
  }
  return p;
}

TEST_F(OutputTest, WriteHeldByFlowControlIsRetriedOnceAfterReleasingTheTransmitter) {
  testsupport::PtyPair port = HeldPort();
  line(1)->ComHandle = static_cast<uint16_t>(port.slave.get());
  // The first write is held by XOFF; the call still reports kNoError and the whole text reaches
  // the master.
  EXPECT_EQ(OUTPUTCOM("held bytes", 10, line(1)), platform::kNoError);
  const std::string text = "held bytes";
  EXPECT_EQ(testsupport::ReadAvailable(port.master.get(), text.size()),
            std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(OutputTest, SecondFailedWriteGivesItsCode) {
  testsupport::SocketPair s = testsupport::SocketPair::Open();
  // Closing the far end makes every write fail, so the code of the second failed attempt is
  // returned.
  s.far.Reset();
  line(1)->ComHandle = static_cast<uint16_t>(s.line.get());
  EXPECT_EQ(OUTPUTCOM("gone", 4, line(1)), platform::kErrBrokenPipe);
}

TEST_F(OutputTest, SerialWriteReportsTheCodeOfAFailedWrite) {
  // Descriptor 65535 is not open; a zero-length write returns 0 without touching the device, and
  // OUTPUTALL returns 1 even when the write fails.
  line(2)->ComHandle = 0xFFFF;  // no such descriptor
  EXPECT_EQ(OUTPUTCOM("x", 1, line(2)), platform::kErrInvalidHandle);
  EXPECT_EQ(OUTPUTCOM("", 0, line(2)), 0);
  EXPECT_EQ(OUTPUTALL("x", 1, line(2)), 1);  // failures are not reported
}

// ------------------------------------------------------------ line ends

struct LineEndCase {
  const char* text;
  const char* sent;
  int16_t line_ends;  // LineEnds afterwards
};

void PrintTo(const LineEndCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class LineEndTest : public OutputTest, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEndTest, EveryLineEndIsSentAsCrLf) {
  line(1)->LineEnds = 5;
  EXPECT_EQ(SERWRITE(GetParam().text, line(1)), 1);
  EXPECT_EQ(Received(1), GetParam().sent);
  EXPECT_EQ(int{line(1)->LineEnds}, GetParam().line_ends);
}

// Each pair "\n\r", "\r\n", "\n\n" or "\r\r" becomes one CR LF. LineEnds counts the line ends at
// the end of the text and carries over from earlier writes: starting from 5, "\n\n\n" sends two
// and leaves 7, any text ending in another character leaves 0, and "" leaves 5.
INSTANTIATE_TEST_SUITE_P(
    Normalise, LineEndTest,
    ::testing::Values(LineEndCase{"a\n\rb", "a\r\nb", 0}, LineEndCase{"a\r\nb", "a\r\nb", 0},
                      LineEndCase{"a\n\nb", "a\r\nb", 0}, LineEndCase{"a\r\rb", "a\r\nb", 0},
                      LineEndCase{"a\n\n\nb", "a\r\n\r\nb", 0}, LineEndCase{"a\rb", "a\r\nb", 0},
                      LineEndCase{"a\n\r\n\r", "a\r\n\r\n", 2}, LineEndCase{"\n\n\n", "\r\n\r\n", 7},
                      LineEndCase{"text", "text", 0}, LineEndCase{"", "", 5},
                      LineEndCase{"\n", "\r\n", 6}));

// ---------------------------------------------------------------- paging

TEST_F(OutputTest, FullPageBringsOneMorePromptAndNoStillWritesTheRest) {
  // With a page length of 24 the prompt comes after 23 lines; "n" makes SERWRITE return 0, yet
  // "rest" and "end" are still written, and "rest\n" starts the new page count at 1.
  Caller(1, 0, 24, 1);
  Key(1, "n");
  const std::string text = Repeat("x\n", 23) + "rest\nend";
  EXPECT_EQ(SERWRITE(text.c_str(), line(1)), 0);
  const std::string got = Received(1);
  EXPECT_EQ(got, Repeat("x\r\n", 23) + kPrompt + kErase + "rest\r\nend");
  EXPECT_EQ(line(1)->PageLines, 1);
  EXPECT_EQ(int{line(1)->LineEnds}, 0);
}

TEST_F(OutputTest, PageCountCarriesOverBetweenWrites) {
  Caller(1, 0, 24, 1);
  Key(1, "y");
  // The page count carries across calls: 22 lines give no prompt, the 23rd prompts and resets
  // PageLines to 0.
  for (int i = 0; i < 22; ++i) ASSERT_EQ(SERWRITE("line\n", line(1)), 1);
  EXPECT_EQ(line(1)->PageLines, 22);
  EXPECT_EQ(Count(Received(1), kPrompt), 0u);
  EXPECT_EQ(SERWRITE("last\n", line(1)), 1);
  EXPECT_EQ(Count(Received(1), kPrompt), 1u);
  EXPECT_EQ(line(1)->PageLines, 0);
}

struct NoPrompt {
  uint8_t page_length;
  int16_t more;
};

void PrintTo(const NoPrompt& c, std::ostream* os) { *os << "page" << int{c.page_length} << "_more" << c.more; }

class NoPromptTest : public OutputTest, public ::testing::WithParamInterface<NoPrompt> {};

TEST_P(NoPromptTest, NeverPrompts) {
  Caller(1, 0, GetParam().page_length, GetParam().more);
  // No key is queued: a prompt would block the test.
  EXPECT_EQ(SERWRITE(Repeat("x\n", 100).c_str(), line(1)), 1);
  EXPECT_EQ(Count(Received(1), kPrompt), 0u);
}

// A page length of 0 or 1, or More turned off, disables the prompt.
INSTANTIATE_TEST_SUITE_P(Paging, NoPromptTest,
                         ::testing::Values(NoPrompt{0, 1}, NoPrompt{1, 1}, NoPrompt{24, 0}));

// The More prompt's answer for each key typed.
struct Answer {
  std::vector<uint8_t> keys;
  int16_t result;
};

void PrintTo(const Answer& a, std::ostream* os) { *os << "key" << int{a.keys.at(0)}; }

class AnswerTest : public OutputTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(AnswerTest, OnlyNStops) {
  Caller(1, 0);
  ASSERT_EQ(inst_.PutSerial(1, GetParam().keys), GetParam().keys.size());
  line(1)->PageLines = 9;
  EXPECT_EQ(SERPAUSE(line(1)), GetParam().result);
  EXPECT_EQ(Received(1), kPrompt + kErase);
  EXPECT_EQ(line(1)->PageLines, 0);
}

// Only 'n' and 'N' give 0; any other key, CR included, gives 1, and each case erases the prompt
// and clears PageLines.
INSTANTIATE_TEST_SUITE_P(Keys, AnswerTest,
                         ::testing::Values(Answer{{'n'}, 0}, Answer{{'N'}, 0}, Answer{{'y'}, 1},
                                           Answer{{'Y'}, 1}, Answer{{'\r'}, 1}, Answer{{'q'}, 1}));

TEST_F(OutputTest, NegativeLocalKeyIsNoAnswer) {
  // A console byte of 128 or more comes out negative and is passed over.
  Caller(0, 0);
  line(0)->LocalCall = 1;
  // 0xE0 read as a signed char is negative and is skipped, so the following 'n' is the answer.
  const std::vector<uint8_t> keys{0xE0, 'n'};
  ASSERT_EQ(inst_.PutLocal(0, keys), 2u);
  EXPECT_EQ(SERPAUSE(line(0)), 0);
  EXPECT_EQ(ScreenRow(0), "");  // the prompt was erased
}

struct PromptColour {
  int16_t current;
  const char* prompt_colour;
  const char* restored;
};

void PrintTo(const PromptColour& c, std::ostream* os) { *os << "current" << c.current; }

class PromptColourTest : public OutputTest, public ::testing::WithParamInterface<PromptColour> {};

TEST_P(PromptColourTest, PromptInBrightWhiteOrYellowThenColourRestored) {
  Caller(1, 1);
  line(1)->CurColour = GetParam().current;
  Key(1, " ");
  EXPECT_EQ(SERPAUSE(line(1)), 1);
  EXPECT_EQ(Received(1), std::string(GetParam().prompt_colour) + kPrompt + GetParam().restored + kErase);
  EXPECT_EQ(line(1)->CurColour, GetParam().current);
}

// The prompt is bright yellow when the current colour is 101 and bright white otherwise, and
// afterwards the caller's colour is sent again.
INSTANTIATE_TEST_SUITE_P(Colours, PromptColourTest,
                         ::testing::Values(PromptColour{36, "\x1b[1;37m", "\x1b[0;36m"},
                                           PromptColour{101, "\x1b[1;33m", "\x1b[1;37m"},
                                           PromptColour{97, "\x1b[1;37m", "\x1b[1;33m"}));

TEST_F(OutputTest, PlainCallerGetsAnUncolouredPrompt) {
  // Colour 2 gets no escape sequences, and CurColour stays as it was.
  Caller(1, 2);
  line(1)->CurColour = 36;
  Key(1, "y");
  EXPECT_EQ(SERPAUSE(line(1)), 1);
  EXPECT_EQ(Received(1), kPrompt + kErase);
  EXPECT_EQ(line(1)->CurColour, 36);
}

TEST_F(OutputTest, UnansweredPromptGoesOnOnceWokenAfter180Seconds) {
  Caller(1, 0);
  FakeClock clock(1000000);
  int16_t answer = -1;
  std::thread pause([&] { answer = SERPAUSE(line(1)); });
  ASSERT_TRUE(clock.WaitForReads(1));  // the prompt noted its start
  // At exactly 180 s a wake-up without a key keeps the prompt waiting; at 181 s it gives up and
  // answers 1.
  clock.Set(1000000 + 180);
  inst_.Wake(1);                        // woken without a key, 180 s on
  ASSERT_TRUE(clock.WaitForReads(2));
  clock.Set(1000000 + 181);
  inst_.Wake(1);                        // 181 s on
  pause.join();
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(Received(1), kPrompt + kErase);
  EXPECT_EQ(line(1)->PageLines, 0);
}

TEST_F(OutputTest, KeyAfterAWakeUpStillCounts) {
  Caller(1, 0);
  FakeClock clock(5000);
  int16_t answer = -1;
  std::thread pause([&] { answer = SERPAUSE(line(1)); });
  ASSERT_TRUE(clock.WaitForReads(1));
  inst_.Wake(1);
  // The second clock read shows the first wake-up was handled; the prompt keeps waiting, so the
  // later 'n' still answers it.
  ASSERT_TRUE(clock.WaitForReads(2));
  Key(1, "n");
  pause.join();
  EXPECT_EQ(answer, 0);
}

// ------------------------------------------------------- listing control

struct CheckCase {
  std::string keys;
  int16_t result;
  int16_t left;  // what SERPEEKBUF sees afterwards
  bool prompted;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.keys); }

class CheckPauseTest : public OutputTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckPauseTest, LooksAtTheNextKeyWithoutWaiting) {
  const CheckCase c = GetParam();
  Caller(1, 0);
  if (!c.keys.empty()) Key(1, c.keys);
  EXPECT_EQ(SERCHECKPAUSE(line(1)), c.result);
  EXPECT_EQ(SERPEEKBUF(line(1)), c.left);
  EXPECT_EQ(Count(Received(1), kPrompt), c.prompted ? 1u : 0u);
}

// From the table: no key gives 0; 'x' and CR stay in the buffer and give 0; a leading blank is
// taken and gives 1; 'S' or 's' is taken and gives 1. 'P' shows the prompt, after which 'n' gives
// 1 and 'y' gives 0.
INSTANTIATE_TEST_SUITE_P(Keys, CheckPauseTest,
                         ::testing::Values(CheckCase{"", 0, 0, false}, CheckCase{"x", 0, 'x', false},
                                           CheckCase{" x", 1, 'x', false}, CheckCase{"S", 1, 0, false},
                                           CheckCase{"s", 1, 0, false}, CheckCase{"Pn", 1, 0, true},
                                           CheckCase{"py", 0, 0, true}, CheckCase{"\r", 0, '\r', false}));

// ------------------------------------------------------ characters, colour

TEST_F(OutputTest, EchoedCharacterUsesTheLowByte) {
  line(1)->SysopWatch = 1;
  // Only the low byte of 0x141 is sent, giving 'A', and '\n' goes out as it is, without a CR.
  EXPECT_EQ(SERWRITECE(0x141, line(1)), 1);
  EXPECT_EQ(SERWRITECE('\n', line(1)), 1);
  EXPECT_EQ(Received(1), "A\n");  // no line-end handling
  EXPECT_EQ(ScreenRow(0), "A");
}

TEST_F(OutputTest, ColourWriteColoursOnlyColourCallers) {
  Caller(1, 1);
  EXPECT_EQ(SERCOLORWRITE("hi", 95, line(1)), 1);
  EXPECT_EQ(Received(1), "\x1b[1;31mhi");
  Caller(1, 0);
  line(1)->CurColour = 3;
  EXPECT_EQ(SERCOLORWRITE("hi", 95, line(1)), 1);
  EXPECT_EQ(Received(1), "hi");
  EXPECT_EQ(line(1)->CurColour, 3);
  // For colour 2 no escape is sent, yet CurColour still becomes 95; for colour 0 CurColour is left
  // at 3.
  Caller(1, 2);  // nonzero: the colour is noted although nothing is sent
  EXPECT_EQ(SERCOLORWRITE("hi", 95, line(1)), 1);
  EXPECT_EQ(Received(1), "hi");
  EXPECT_EQ(line(1)->CurColour, 95);
}

TEST_F(OutputTest, MarkupWritesPiecesInOuterAndInnerColours) {
  Caller(1, 1);
  const char* text = "{H}elp";  // read-only text is never written to
  EXPECT_EQ(SERMULTICOLWRITE(text, '{', '}', 97, 101, line(1)), 1);
  // The outer colour comes first, the inner colour covers the text between the markers, and the
  // outer colour is restored and kept in CurColour.
  EXPECT_EQ(Received(1), "\x1b[1;33m\x1b[1;37mH\x1b[1;33melp");
  EXPECT_EQ(line(1)->CurColour, 97);
  EXPECT_STREQ(text, "{H}elp");
}

TEST_F(OutputTest, MarkupOfTheSystemsMessages) {
  Caller(1, 1);
  SERMULTICOLWRITE("will expire in {5} minutes. Please finish up.\n\r", '{', '}', 95, 101, line(1));
  EXPECT_EQ(Received(1), "\x1b[1;31mwill expire in \x1b[1;37m5\x1b[1;31m minutes. Please finish up.\r\n");
  SERMULTICOLWRITE("no markup", '{', '}', 36, 101, line(1));
  EXPECT_EQ(Received(1), "\x1b[0;36mno markup");
  // An opener at the very end with no closer is dropped from the output.
  SERMULTICOLWRITE("ends inside{", '{', '}', 36, 101, line(1));
  EXPECT_EQ(Received(1), "\x1b[0;36mends inside");
  EXPECT_EQ(line(1)->CurColour, 36);
}

TEST_F(OutputTest, MarkupOnAPlainTerminalIsJustText) {
  Caller(1, 0);
  line(1)->CurColour = 7;
  EXPECT_EQ(SERMULTICOLWRITE("{H}elp", '{', '}', 97, 101, line(1)), 1);
  EXPECT_EQ(Received(1), "Help");
  EXPECT_EQ(line(1)->CurColour, 7);
}

TEST_F(OutputTest, MarkupReportsAStoppedPage) {
  Caller(1, 0, 3, 1);
  Key(1, "n");
  // With a page length of 3 the prompt comes after two lines; "n" makes the call return 0, but
  // "cd" is still written.
  EXPECT_EQ(SERMULTICOLWRITE("a\nb\n{c}d", '{', '}', 97, 101, line(1)), 0);
  EXPECT_EQ(Received(1), std::string("a\r\nb\r\n") + kPrompt + kErase + "cd");
}

}  // namespace
