// The door shell, run as the host runs it: a real installation, a line whose
// device is a socketpair (inherited by the shell under the same number), the
// built pipedoor program and the door probe program as the door.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installation/installation.h"
#include "linesvc.h"
#include "platform/errors.h"
#include "platform/sem.h"
#include "platform/shm.h"
#include "support/child_process.h"
#include "support/test_installation.h"

namespace {

using testsupport::kTestInstallation;

constexpr int kLine = 3;
constexpr const char* kShell = PIPEDOOR_PATH;
constexpr const char* kProbe = DOOR_PROBE_PATH;

std::string LineArgument(int installation, int line) {
  char text[8];
  snprintf(text, sizeof text, "%02d%02d", installation, line);
  return text;
}

// A process that is gone, or dead and waiting to be reaped by someone else.
// One still alive after a safety limit is killed, so a failing test leaves
// nothing running.
bool Dead(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size() &&
        (text[paren + 2] == 'Z' || text[paren + 2] == 'X'))
      return true;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A line of an installation served through a socketpair; the test keeps the
// far end and sees what the caller receives.
class Caller {
 public:
  Caller() = default;
  ~Caller() {
    if (line_fd_ >= 0) close(line_fd_);
    if (far_fd_ >= 0) close(far_fd_);
  }
  void Connect(LineBlock* block) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    line_fd_ = sv[0];
    far_fd_ = sv[1];
    block->ComHandle = static_cast<uint16_t>(line_fd_);
  }
  int line_fd() const { return line_fd_; }

  // What has arrived so far, without waiting.
  std::string Received() {
    Pump();
    return std::exchange(buffered_, {});
  }
  // Takes what has arrived into the buffer, so a writer never blocks on a
  // full socket while the test waits for something else.
  void Pump(int wait_ms = 0) {
    if (wait_ms > 0) {
      pollfd p{far_fd_, POLLIN, 0};
      poll(&p, 1, wait_ms);
    }
    char buf[4096];
    ssize_t n;
    while ((n = recv(far_fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
      buffered_.append(buf, static_cast<size_t>(n));
  }
  // Reads until everything received since the last call holds `needle`
  // (false after a safety limit).
  bool ReadUntil(const std::string& needle, std::string* all) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      all->append(Received());
      if (all->find(needle) != std::string::npos) return true;
      pollfd p{far_fd_, POLLIN, 0};
      poll(&p, 1, 100);
    }
    return false;
  }

 private:
  int line_fd_ = -1;
  int far_fd_ = -1;
  std::string buffered_;
};

struct DoorRun {
  int exit_code = -1;
  std::string stdout_text;  // what the shell wrote on the output it was given
};

class PipedoorTest : public testsupport::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    char dir[] = "/tmp/pdXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    caller_.Connect(line());
    for (int n = 0; n < inst_.lines(); ++n) inst_.DoorSem(n).Set();  // doors "running"
    inst_.User(kLine)->UserColor = 0;
    line()->MoreEnabled = 0;
  }
  void TearDown() override {
    std::system(("rm -rf " + dir_).c_str());
  }

  LineBlock* line() { return inst_.Block(kLine); }
  bool DoorSemSet(install::Installation& inst, int n) { return platform::SemIsSet(inst.DoorSem(n).sem()); }
  bool DoorSemSet() { return DoorSemSet(inst_, kLine); }

  // The caller's stacked commands, as the host would have loaded them.
  void Stack(std::string text) {
    ASSERT_LE(text.size(), 75u);
    SERLOADCMDBUF(text.data(), 2, line());
    ASSERT_EQ(line()->CmdPending, 1);
  }

  // Starts the shell with `args`, the line's device inherited under its
  // number, standard output into a file of the test.
  pid_t Start(const std::vector<std::string>& args, std::vector<int> inherited = {}) {
    if (inherited.empty()) inherited.push_back(caller_.line_fd());
    const std::string out = dir_ + "/stdout" + std::to_string(++runs_);
    stdout_path_ = out;
    std::vector<std::string> words{kShell};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(100);
      for (int f : inherited) fcntl(f, F_SETFD, 0);
      execv(kShell, argv.data());
      _exit(101);
    }
    return pid;
  }

  // Waits for the shell to end (killing it after a safety limit), taking
  // what the caller receives meanwhile.
  DoorRun Finish(pid_t pid, Caller* caller = nullptr) {
    if (caller == nullptr) caller = &caller_;
    DoorRun run;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      caller->Pump(10);
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::ifstream in(stdout_path_);
    std::stringstream text;
    text << in.rdbuf();
    run.stdout_text = text.str();
    return run;
  }

  DoorRun Run(const std::vector<std::string>& args) { return Finish(Start(args)); }
  DoorRun RunProbe(std::vector<std::string> options = {}) {
    std::vector<std::string> args{LineArgument(kTestInstallation, kLine)};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(kProbe);
    return Run(args);
  }

  std::string dir_;
  Caller caller_;
  std::string stdout_path_;
  int runs_ = 0;
};

// ---- start-up failures ----

struct StartupCase {
  std::vector<std::string> args;  // "PROBE" stands for the probe's path
  int code;
  bool sem_cleared;
};

TEST_F(PipedoorTest, StartupFailuresPrintTheirCodeAndEndWithOne) {
  const std::string here = LineArgument(kTestInstallation, kLine);
  const StartupCase cases[] = {
      {{}, 1, false},
      {{"703", "PROBE"}, 1, false},
      {{"07031", "PROBE"}, 1, false},
      {{"0903", "PROBE"}, 2, false},  // no installation 09
      {{LineArgument(kTestInstallation, 5), "PROBE"}, 5, false},  // no line 5
      {{here}, 7, true},
      {{here, "-i", "-x"}, 7, true},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "PROBE") a = kProbe;
    line()->MoreEnabled = 1;
    inst_.DoorSem(kLine).Set();
    const DoorRun run = Run(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stdout_text, "\nCould not initialize application (" + std::to_string(c.code) + ")\n");
    EXPECT_EQ(DoorSemSet(), !c.sem_cleared);
    EXPECT_EQ(caller_.Received(), "");
    EXPECT_EQ(line()->MoreEnabled, 1);
  }
}

TEST_F(PipedoorTest, AMissingSegmentGivesItsCodeAndStillClearsTheDoorSem) {
  const struct {
    std::string name;
    int code;
  } cases[] = {{install::SegmentName(kTestInstallation, install::kSegBport), 2},
               {install::SegmentName(kTestInstallation, install::kSegUser), 3},
               {install::SegmentName(kTestInstallation, install::kSegGis), 4},
               {install::SegmentName(kTestInstallation, install::kSegPage), 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateInstallation(4);
    for (int n = 0; n < inst_.lines(); ++n) inst_.DoorSem(n).Set();
    platform::SegmentUnlink(c.name);
    const DoorRun run = RunProbe();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stdout_text, "\nCould not initialize application (" + std::to_string(c.code) + ")\n");
    EXPECT_FALSE(DoorSemSet());
  }
}

// A door semaphore for a line that has no line block: the block is never
// touched, the semaphore is still cleared.
TEST_F(PipedoorTest, ALineBeyondTheLineBlocksGivesCode2) {
  platform::SystemSem beyond;
  ASSERT_EQ(beyond.Create(install::DoorSemName(kTestInstallation, 9)), platform::kNoError);
  beyond.Set();
  const DoorRun run = Run({LineArgument(kTestInstallation, 9), kProbe});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.stdout_text, "\nCould not initialize application (2)\n");
  EXPECT_FALSE(platform::SemIsSet(beyond.sem()));
}

TEST_F(PipedoorTest, AProgramThatCannotStartIsReportedToSysopAndCaller) {
  const std::string missing = dir_ + "/no-such-door";
  const std::string not_executable = dir_ + "/not-executable";
  std::ofstream(not_executable) << "data\n";
  const struct {
    std::string program;
    unsigned code;
  } cases[] = {{missing, 2}, {not_executable, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    inst_.DoorSem(kLine).Set();
    line()->MoreEnabled = 1;
    const DoorRun run = Run({LineArgument(kTestInstallation, kLine), "-i", c.program});
    const std::string message =
        "\nError in DosExecPgm: " + std::to_string(c.code) + " " + c.program + "\n";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stdout_text, message);
    EXPECT_EQ(caller_.Received(), "\r\nError in DosExecPgm: " + std::to_string(c.code) + " " +
                                      c.program + "\r\n");
    EXPECT_FALSE(DoorSemSet());
    EXPECT_EQ(line()->MoreEnabled, 1);
  }
}

// ---- a door that runs ----

TEST_F(PipedoorTest, TheCallersStackedTextBecomesTheArguments) {
  Stack("args one  two;three");
  const DoorRun run = RunProbe();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.stdout_text, "");
  // A child that ends its lines with LF alone: the caller gets CR LF.
  EXPECT_EQ(caller_.Received(), "args=2 [one] [two;three]\r\n");
  EXPECT_EQ(line()->CmdPending, 0);
  EXPECT_FALSE(DoorSemSet());
}

TEST_F(PipedoorTest, WithoutStackedTextTheProgramGetsNoArguments) {
  EXPECT_EQ(RunProbe().exit_code, 1);
  EXPECT_EQ(caller_.Received(), "args=0\r\n");
}

TEST_F(PipedoorTest, ShellMetacharactersRunNothing) {
  const std::string d = dir_;
  Stack("args $(touch " + d + "/a) ;touch " + d + "/b>" + d + "/c");
  RunProbe();
  EXPECT_EQ(caller_.Received(),
            "args=4 [$(touch] [" + d + "/a)] [;touch] [" + d + "/b>" + d + "/c]\r\n");
  for (const char* f : {"/a", "/b", "/c"}) EXPECT_NE(access((d + f).c_str(), F_OK), 0) << f;
}

TEST_F(PipedoorTest, FirstArgumentNamesInstallationAndLine) {
  install::Installation other;
  install::Installation::RemoveNames(1);
  install::InstallationOptions options;
  options.lines = 4;
  ASSERT_EQ(other.Create(1, options), platform::kNoError);
  Caller caller;
  caller.Connect(other.Block(3));
  for (int n = 0; n < 4; ++n) other.DoorSem(n).Set();
  SERLOADCMDBUF(std::string("args hello").data(), 2, other.Block(3));

  const DoorRun run = Finish(Start({"0103", kProbe}, {caller.line_fd()}), &caller);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(caller.Received(), "args=1 [hello]\r\n");
  EXPECT_FALSE(DoorSemSet(other, 3));
  for (int n : {0, 1, 2}) EXPECT_TRUE(DoorSemSet(other, n)) << n;
  EXPECT_TRUE(DoorSemSet());  // installation 07, line 03
  EXPECT_EQ(caller_.Received(), "");
}

TEST_F(PipedoorTest, TheDoorGetsOnlyTheStandardHandles) {
  Stack("fds");
  RunProbe({"-i"});
  EXPECT_EQ(caller_.Received(), "fds 0 1 2\r\n");
}

TEST_F(PipedoorTest, OutputLeftInThePipeWhenTheChildEndsIsDelivered) {
  Stack("burst 300");
  RunProbe();
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    char row[80];
    snprintf(row, sizeof row, "%04d %s\r\n", i, std::string(55, 'x').c_str());
    expected += row;
  }
  const std::string received = caller_.Received();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(PipedoorTest, ALineEndSplitBetweenTwoReadsIsOneLineEnd) {
  Stack("split");
  RunProbe();
  EXPECT_EQ(caller_.Received(), "a\r\nb\r\n");
}

// Line ends cut between the door's writes (and so between the shell's
// reads) reach the caller as SERWRITE of the whole output would send them:
// two line-end characters in a row are one line end, whichever write each
// came in.
TEST_F(PipedoorTest, LineEndsCutBetweenWritesAreTheLineEndsOfTheWholeOutput) {
  const struct {
    const char* pieces;  // R CR, L LF, Z NUL
    const char* received;
  } cases[] = {
      {"aL Rb", "a\r\nb"},
      {"aL Lb", "a\r\nb"},
      {"aR Rb", "a\r\nb"},
      {"aLL Rb", "a\r\n\r\nb"},
      {"aRL Lb", "a\r\n\r\nb"},
      {"aR L Rb", "a\r\n\r\nb"},
      {"aR Z Lb", "a\r\nb"},
      {"aR ZLbL", "a\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces);
    Stack(std::string("pieces ") + c.pieces);
    RunProbe();
    EXPECT_EQ(caller_.Received(), c.received);
  }
}

// A long listing with paging on: the shell reads the pipe in large pieces,
// yet the caller gets the very bytes, More prompts included, that SERWRITE
// of the whole listing gives on another line with the same keys waiting.
TEST_F(PipedoorTest, PagedOutputIsSerwriteOfTheWholeListing) {
  std::string listing;
  for (int i = 0; i < 300; ++i) {
    char row[80];
    snprintf(row, sizeof row, "%04d %s\n", i, std::string(55, 'x').c_str());
    listing += row;
  }
  const std::vector<uint8_t> keys(20, 'y');
  Caller reference;
  reference.Connect(inst_.Block(2));
  for (int n : {2, kLine}) {
    inst_.User(n)->UserColor = 0;
    inst_.User(n)->UserPageLength = 24;
    inst_.Block(n)->MoreEnabled = 1;
    inst_.Block(n)->PageLines = 0;
    ASSERT_EQ(inst_.PutSerial(n, keys), keys.size());
  }
  // Written on a thread of its own while this one takes what arrives, so
  // the socket never fills.
  std::atomic<int> written{-1};
  std::thread writer([&] { written = SERWRITE(listing.c_str(), inst_.Block(2)); });
  while (written.load() < 0) reference.Pump(10);
  writer.join();
  ASSERT_EQ(written.load(), 1);
  const std::string expected = reference.Received();
  ASSERT_NE(expected.find("..More [Y,n].."), std::string::npos);

  Stack("burst 300");
  RunProbe();
  const std::string received = caller_.Received();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
  EXPECT_EQ(line()->RxCount, inst_.Block(2)->RxCount);  // as many keys taken
}

TEST_F(PipedoorTest, AnsiCallersSeeTheDoorInColour100) {
  // What colour 100 looks like for a fresh ANSI caller, from another line.
  Caller reference;
  reference.Connect(inst_.Block(2));
  inst_.User(2)->UserColor = 1;
  TRMCOLOR(100, inst_.Block(2));
  const std::string colour = reference.Received();
  ASSERT_FALSE(colour.empty());

  inst_.User(kLine)->UserColor = 1;
  RunProbe();
  EXPECT_EQ(caller_.Received(), colour + "args=0\r\n");
}

// ---- input forwarding ----

TEST_F(PipedoorTest, KeysReachTheChildOneAtATimeWithEnterAsCrLf) {
  line()->MoreEnabled = 1;
  ASSERT_EQ(inst_.PutSerial(kLine, std::vector<uint8_t>{'a', 'b', '\r'}), 3u);
  Stack("keys 5");
  const pid_t shell = Start({LineArgument(kTestInstallation, kLine), "-i", kProbe});
  std::string seen;
  ASSERT_TRUE(caller_.ReadUntil("0a/", &seen)) << seen;
  // A wake-up without a key gives the child nothing; the next key follows.
  inst_.Wake(kLine);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the wake goes first
  ASSERT_EQ(inst_.PutSerial(kLine, std::vector<uint8_t>{'z'}), 1u);
  ASSERT_TRUE(caller_.ReadUntil("7a/", &seen)) << seen;
  EXPECT_EQ(Finish(shell).exit_code, 1);
  seen += caller_.Received();

  std::istringstream rows(seen);
  std::string row;
  std::vector<std::string> bytes;
  while (std::getline(rows, row, '\n')) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    ASSERT_EQ(row.size(), 4u) << row;
    bytes.push_back(row.substr(0, 2));
    // At most the one byte the input pipe holds waits ahead of the child.
    EXPECT_LE(row[3] - '0', 1) << row;
  }
  EXPECT_EQ(bytes, (std::vector<std::string>{"61", "62", "0d", "0a", "7a"}));
  EXPECT_EQ(line()->MoreEnabled, 1);
  EXPECT_FALSE(DoorSemSet());
}

TEST_F(PipedoorTest, OnlyLowerCaseIForwardsInput) {
  for (const char* option : {"-I", "-x", "-"}) {
    SCOPED_TRACE(option);
    line()->MoreEnabled = 1;
    const int16_t waiting = line()->RxCount;
    inst_.PutSerial(kLine, std::vector<uint8_t>{'x', 'y'});
    RunProbe({option});
    EXPECT_EQ(caller_.Received(), "args=0\r\n");
    EXPECT_EQ(line()->RxCount, waiting + 2);  // nobody took the keys
    EXPECT_EQ(line()->MoreEnabled, 1);
  }
}

TEST_F(PipedoorTest, MoreEnabledIsPutBackAfterForwarding) {
  for (int16_t more : {0, 1}) {
    line()->MoreEnabled = more;
    inst_.PutSerial(kLine, std::vector<uint8_t>{'x', 'y'});  // taken, never read
    RunProbe({"-i"});
    EXPECT_EQ(line()->MoreEnabled, more);
  }
}

// ---- ending the door ----

TEST_F(PipedoorTest, NAtTheMorePromptEndsTheChildAndItsChildren) {
  inst_.User(kLine)->UserPageLength = 10;
  line()->MoreEnabled = 1;
  Stack("list");
  const pid_t shell = Start({LineArgument(kTestInstallation, kLine), kProbe});
  std::string seen;
  ASSERT_TRUE(caller_.ReadUntil("..More [Y,n]..", &seen)) << seen;
  const size_t at = seen.find("grandchild ");
  ASSERT_NE(at, std::string::npos) << seen;
  const pid_t grandchild = std::atoi(seen.c_str() + at + 11);
  ASSERT_GT(grandchild, 0);

  inst_.PutSerial(kLine, std::vector<uint8_t>{'N'});
  EXPECT_EQ(Finish(shell).exit_code, 1);  // it ends: nothing is left to wait for
  EXPECT_TRUE(Dead(grandchild));
  seen += caller_.Received();
  EXPECT_EQ(seen.substr(seen.size() - 2), "\r\n");
  // What follows the prompt is the rest of the one read that brought it
  // (at most 128 bytes, LF grown to CR LF), not a listing that goes on.
  const size_t prompt = seen.find("..More [Y,n]..");
  EXPECT_LT(seen.size() - prompt, 14u + 42u + 2u * 128u) << seen;
  EXPECT_FALSE(DoorSemSet());
  EXPECT_EQ(line()->MoreEnabled, 1);
}

TEST_F(PipedoorTest, TerminatingTheShellClearsTheDoorSemAndEndsTheDoor) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(sig);
    inst_.DoorSem(kLine).Set();
    line()->MoreEnabled = 1;
    Stack("hold");
    const pid_t shell = Start({LineArgument(kTestInstallation, kLine), "-i", kProbe});
    std::string seen;
    ASSERT_TRUE(caller_.ReadUntil("\r\n", &seen)) << seen;
    int door = 0, grandchild = 0;
    ASSERT_EQ(sscanf(seen.c_str(), "ready %d %d", &door, &grandchild), 2) << seen;

    kill(shell, sig);
    EXPECT_EQ(Finish(shell).exit_code, 1);
    EXPECT_FALSE(DoorSemSet());
    EXPECT_EQ(line()->MoreEnabled, 1);
    EXPECT_TRUE(Dead(door));
    EXPECT_TRUE(Dead(grandchild));
  }
}

// A shell killed outright cannot clean up; its clean-up is done all the
// same, the door semaphore last.
TEST_F(PipedoorTest, AShellKilledOutrightIsStillCleanedUpAfter) {
  line()->MoreEnabled = 1;
  Stack("hold");
  const pid_t shell = Start({LineArgument(kTestInstallation, kLine), "-i", kProbe});
  std::string seen;
  ASSERT_TRUE(caller_.ReadUntil("\r\n", &seen)) << seen;
  int door = 0, grandchild = 0;
  ASSERT_EQ(sscanf(seen.c_str(), "ready %d %d", &door, &grandchild), 2) << seen;
  ASSERT_EQ(line()->MoreEnabled, 0);  // off while input is forwarded

  kill(shell, SIGKILL);
  EXPECT_EQ(Finish(shell).exit_code, -SIGKILL);
  EXPECT_EQ(inst_.DoorSem(kLine).Wait(30000), platform::kNoError);
  EXPECT_EQ(line()->MoreEnabled, 1);
  EXPECT_TRUE(Dead(door));
  EXPECT_TRUE(Dead(grandchild));
}

}  // namespace
