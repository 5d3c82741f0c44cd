// The board in a real terminal: tmux runs bbshost with its console in an
// 80 x 25 pane; two callers log on over telnet and the sysop's status screen
// shows them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "board_process.h"
#include "support/shell.h"

namespace {

using testsupport::HaveTmux;
using testsupport::Shell;

// A loopback port that was free a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

class BoardConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    int status = 0;
    char dir[] = "/tmp/bbshost-console-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    data_dir_ = dir;
    port_ = FreePort();
    socket_ = "bbsboard" + std::to_string(getpid());
    const char* ns = getenv("BBS_SHM_NAMESPACE");
    const std::string command = std::string("env LANG=C.UTF-8 LC_ALL= BBS_SHM_NAMESPACE=") + (ns ? ns : "bbsboard") +
                                " " + BBSHOST_PATH + " --console -n 4 -p " + std::to_string(port_) + " -d " +
                                data_dir_;
    Shell(Tmux() + " new-session -d -s board -x 80 -y 25 '" + command + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << "tmux did not start";
    started_ = true;
  }
  void TearDown() override {
    if (started_) Shell(Tmux() + " kill-server 2>/dev/null");
    if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_);
  }
  std::string Tmux() const { return "tmux -u -L " + socket_ + " -f /dev/null"; }
  std::string Pane() const { return Shell(Tmux() + " capture-pane -p -t board 2>/dev/null"); }
  bool PaneShows(const std::string& text) const {
    for (int i = 0; i < 400; ++i) {
      if (Pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Types text and Enter at the console.
  void Type(const std::string& text) const {
    if (!text.empty()) Shell(Tmux() + " send-keys -t board -l '" + text + "'");
    Shell(Tmux() + " send-keys -t board Enter");
  }
  void Keys(const std::string& keys) const { Shell(Tmux() + " send-keys -t board " + keys); }
  bool Running() const {
    int status = 0;
    Shell(Tmux() + " has-session -t board 2>/dev/null", &status);
    return status == 0;
  }

  std::string data_dir_, socket_;
  int port_ = 0;
  bool started_ = false;
};

TEST_F(BoardConsoleTest, TheStatusScreenShowsTheCallers) {
  ASSERT_TRUE(PaneShows("Vantrel/2 Bulletin Board System")) << Pane();
  testsupport::Caller ann(port_);
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  testsupport::Caller bob(port_);
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  EXPECT_TRUE(PaneShows("Ann")) << Pane();
  EXPECT_TRUE(PaneShows("Bob")) << Pane();
  bob.Line("g");
  EXPECT_TRUE(bob.WaitClosed());
  // Alt-Q stops the board; the caller still on is told and hung up.
  Shell(Tmux() + " send-keys -t board M-q");
  EXPECT_TRUE(ann.Expect("The board is shutting down.")) << ann.pending();
  EXPECT_TRUE(ann.WaitClosed());
  for (int i = 0; i < 400 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Running());
}

// The caller's line on the status screen says where the caller is: the main
// menu, a door by its title, and the main menu again after the door.
TEST_F(BoardConsoleTest, TheStatusTextFollowsTheCallerIntoADoorAndBack) {
  ASSERT_TRUE(PaneShows("Vantrel/2 Bulletin Board System")) << Pane();
  testsupport::Caller ann(port_);
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  EXPECT_TRUE(PaneShows("Main menu")) << Pane();
  ann.Line("d;g;7736");
  ASSERT_TRUE(ann.Expect("Your guess: ")) << ann.pending();
  EXPECT_TRUE(PaneShows("Door: Guess the")) << Pane();
  EXPECT_EQ(Pane().find("Main menu"), std::string::npos) << Pane();
  ann.Line("q");
  ASSERT_TRUE(ann.Expect("[G]oodbye")) << ann.pending();
  EXPECT_TRUE(PaneShows("Main menu")) << Pane();
  EXPECT_EQ(Pane().find("Door: Guess"), std::string::npos) << Pane();
  // The board ends before the next test's board takes the installation.
  Shell(Tmux() + " send-keys -t board M-q");
  EXPECT_TRUE(ann.WaitClosed());
  for (int i = 0; i < 400 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Running());
}

// Alt-Q while a caller plays a door: the door is ended, the caller told and
// logged off, and the board ends.
TEST_F(BoardConsoleTest, AltQEndsADoorAndTheBoard) {
  ASSERT_TRUE(PaneShows("Vantrel/2 Bulletin Board System")) << Pane();
  testsupport::Caller ann(port_);
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  ann.Line("d;g;7735");
  ASSERT_TRUE(ann.Expect("Your guess: ")) << ann.pending();
  Shell(Tmux() + " send-keys -t board M-q");
  EXPECT_TRUE(ann.Expect("The board is shutting down.")) << ann.pending();
  EXPECT_TRUE(ann.WaitClosed());
  EXPECT_TRUE(testsupport::WaitProgramGone("guess_door", "7735"));
  for (int i = 0; i < 400 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Running());
}

// The sysop, logged on at the console (Alt-A), lists a new file on a fresh
// board, where no account has sysop security; a telnet caller sees it and
// is not offered the command.
TEST_F(BoardConsoleTest, TheSysopAtTheConsoleListsAFile) {
  ASSERT_TRUE(PaneShows("Vantrel/2 Bulletin Board System")) << Pane();
  Shell(Tmux() + " send-keys -t board M-a");
  ASSERT_TRUE(PaneShows("ANSI colour? [Y,n]:")) << Pane();
  Type("n");
  ASSERT_TRUE(PaneShows("no pauses [24]:")) << Pane();
  Type("0");
  ASSERT_TRUE(PaneShows("or NEW to sign up:")) << Pane();
  Type("new");
  ASSERT_TRUE(PaneShows("(2 to 29 characters):")) << Pane();
  Type("Sysop Sam");
  ASSERT_TRUE(PaneShows("(at least 6 characters):")) << Pane();
  Type("console1");
  ASSERT_TRUE(PaneShows("Type it again:")) << Pane();
  Type("console1");
  ASSERT_TRUE(PaneShows("Your city:")) << Pane();
  Type("Here");
  ASSERT_TRUE(PaneShows("State or country")) << Pane();
  Type("");
  ASSERT_TRUE(PaneShows("YYYY-MM-DD")) << Pane();
  Type("");
  ASSERT_TRUE(PaneShows("[G]oodbye")) << Pane();
  Type("f");
  ASSERT_TRUE(PaneShows("[N]ew entry")) << Pane();
  Type("n");
  ASSERT_TRUE(PaneShows("File name:")) << Pane();
  Type("readme.txt");
  ASSERT_TRUE(PaneShows("an empty line ends the description.")) << Pane();
  Type("Read this first");
  ASSERT_TRUE(PaneShows("Read this first")) << Pane();
  Type("");
  ASSERT_TRUE(PaneShows("readme.txt is listed in Files.")) << Pane();

  testsupport::Caller ann(port_);
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  ann.Line("f");
  ASSERT_TRUE(ann.Expect("[A]reas, [L]ist, [D]ownload, [U]pload, ")) << ann.pending();
  ann.Line("l");
  ASSERT_TRUE(ann.Expect("readme.txt\r\n    Read this first\r\n")) << ann.pending();
  ann.Line("n");
  EXPECT_TRUE(ann.Expect("Only the sysop can add files.")) << ann.pending();
}

TEST_F(BoardConsoleTest, TheSysopWatchesAndChatsWithACaller) {
  ASSERT_TRUE(PaneShows("ALT-W: SysOp Watch")) << Pane();
  testsupport::Caller ann(port_);
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  ASSERT_TRUE(PaneShows("Ann logged on to line 1")) << Pane();

  // F1 lists every hot key, one a line.
  Keys("F1");
  EXPECT_TRUE(PaneShows("Alt-Q quit")) << Pane();
  Keys("Enter");

  // Watching line 1 (the first one offered): the sysop's keys are the
  // caller's input and the caller's output is on the screen.
  Keys("M-w");
  ASSERT_TRUE(PaneShows(" Watch Line ")) << Pane();
  Keys("Enter t Enter");
  EXPECT_TRUE(ann.Expect("Time Left This Call:")) << ann.pending();
  EXPECT_TRUE(PaneShows("Time Left This Call:")) << Pane();
  // A second caller logs on meanwhile: the status screen keeps it for later
  // and does not draw over the watched caller's output.
  testsupport::Caller bob(port_);
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  ASSERT_TRUE(PaneShows("Bob Logged IN on line 2")) << Pane();  // the notice on Ann's line
  EXPECT_EQ(Pane().find("Bob logged on to line 2"), std::string::npos) << Pane();
  EXPECT_EQ(Pane().find("Logins:"), std::string::npos) << Pane();
  Keys("Escape");
  EXPECT_TRUE(PaneShows("Bob logged on to line 2")) << Pane();

  // A chat ends for the caller too when the sysop presses Escape.
  Keys("M-c");
  ASSERT_TRUE(PaneShows(" Chat With ")) << Pane();
  Keys("Enter");
  ASSERT_TRUE(ann.Expect("Hit [ESC] to exit.")) << ann.pending();
  Keys("h e l l o");
  EXPECT_TRUE(ann.Expect("hello")) << ann.pending();
  Keys("Escape");
  EXPECT_TRUE(ann.Expect("Returning to Main System...")) << ann.pending();
  ann.Line("t");
  EXPECT_TRUE(ann.Expect("Time Left This Call:")) << ann.pending();
  EXPECT_TRUE(PaneShows("Chat with line 1")) << Pane();  // the status screen is back
}

// The Debian telnet client in a terminal: it negotiates with the board,
// leaves the echo to it (a password typed does not show) and sees the hang-up.
TEST(BoardTelnetClient, SignsUpUsesTheMenuAndIsHungUp) {
  int status = 0;
  Shell("command -v telnet >/dev/null 2>&1", &status);
  if (!HaveTmux() || status != 0) GTEST_SKIP() << "tmux or telnet is not installed";
  testsupport::BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  const std::string tmux = "tmux -u -L bbstelnet" + std::to_string(getpid()) + " -f /dev/null";
  Shell(tmux + " new-session -d -s caller -x 80 -y 25 'env LANG=C.UTF-8 telnet 127.0.0.1 " +
            std::to_string(board.port()) + "' 2>&1",
        &status);
  ASSERT_EQ(status, 0) << "tmux did not start";
  // The terminal goes with the test, whether it passes or not.
  const std::unique_ptr<const std::string, void (*)(const std::string*)> end_tmux(
      &tmux, [](const std::string* t) { Shell(*t + " kill-server 2>/dev/null"); });
  Shell(tmux + " set-option -t caller remain-on-exit on");
  const auto pane = [&] { return Shell(tmux + " capture-pane -p -t caller 2>/dev/null"); };
  const auto shows = [&](const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const auto type = [&](const std::string& text) {
    if (!text.empty()) Shell(tmux + " send-keys -t caller -l '" + text + "'");
    Shell(tmux + " send-keys -t caller Enter");
  };
  const struct {
    const char* prompt;
    const char* answer;
  } steps[] = {
      {"[Y,n]:", "n"},          {"[U,c]:", "u"},         {"[24]:", "0"},
      {"NEW to sign up:", "new"}, {"29 characters):", "Real client"},
      {"(at least 6 characters):", "hidden77"}, {"again:", "hidden77"},
      {"Your city:", "Anywhere"}, {"State or country", ""}, {"YYYY-MM-DD", ""},
  };  // a pane shows no blanks at the ends of its lines
  for (const auto& step : steps) {
    ASSERT_TRUE(shows(step.prompt)) << pane();
    type(step.answer);
  }
  ASSERT_TRUE(shows("[G]oodbye")) << pane();
  EXPECT_EQ(pane().find("hidden77"), std::string::npos) << pane();
  type("w");
  EXPECT_TRUE(shows("Users Online:")) << pane();
  type("g");
  EXPECT_TRUE(shows("Goodbye, Real client.")) << pane();
  EXPECT_TRUE(shows("Connection closed by foreign host.")) << pane();
}

}  // namespace
