// Drives the terminal console in a real terminal: tmux runs the probe
// program in a pane of 80 x 25; the test reads the pane and types keys.
#include <gtest/gtest.h>

#include "support/sanitizers.h"
#include "support/shell.h"
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using testsupport::HaveTmux;
using testsupport::Shell;

// Context switches of every thread of a process so far.
long ContextSwitches(int pid) {
  return std::atol(Shell("cat /proc/" + std::to_string(pid) +
                         "/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'")
                       .c_str());
}

class ConsoleTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    socket_ = "bbsconsole" + std::to_string(getpid());
    const char* ns = getenv("BBS_SHM_NAMESPACE");
    const std::string command = std::string("env LANG=C.UTF-8 LC_ALL= BBS_SHM_NAMESPACE=") + (ns ? ns : "bbsconsole") +
                                " " + CONSOLE_PROBE + " 3";
    int status = 0;
    Shell(Tmux() + " new-session -d -s probe -x 80 -y 25 '" + command + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << "tmux did not start";
    started_ = true;
  }
  void TearDown() override {
    if (started_) Shell(Tmux() + " kill-server 2>/dev/null");
  }

  std::string Tmux() const { return "tmux -u -L " + socket_ + " -f /dev/null"; }
  std::string Pane(bool with_colours = false) const {
    return Shell(Tmux() + " capture-pane -p" + (with_colours ? " -e" : "") + " -t probe 2>/dev/null");
  }
  void SendKeys(const std::string& keys) const { Shell(Tmux() + " send-keys -t probe " + keys); }

  // Waits for the pane to show `text`; the safety limit is generous.
  bool PaneShows(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (Pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string socket_;
  bool started_ = false;
};

TEST_F(ConsoleTerminalTest, ShowsTheStatusScreenAndTakesKeys) {
  ASSERT_TRUE(PaneShows("Vantrel/2 Bulletin Board System Version 0.9a")) << Pane();
  // The title is drawn first: the screen is read once its last parts are there.
  ASSERT_TRUE(PaneShows("Online: 1")) << Pane();
  ASSERT_TRUE(PaneShows("Console ready")) << Pane();
  const std::string pane = Pane();
  // Legend, headings, frames and dots as their Unicode glyphs.
  EXPECT_NE(pane.find("ALT-W:"), std::string::npos) << pane;
  EXPECT_NE(pane.find("SysOp Watch"), std::string::npos);
  EXPECT_NE(pane.find("Quit to OS/2"), std::string::npos);
  EXPECT_NE(pane.find("F1   :"), std::string::npos);
  EXPECT_NE(pane.find("# Username"), std::string::npos);
  EXPECT_NE(pane.find("Line Status"), std::string::npos);
  EXPECT_NE(pane.find("┌"), std::string::npos);
  EXPECT_NE(pane.find("╞"), std::string::npos);
  EXPECT_NE(pane.find("A│"), std::string::npos);
  EXPECT_NE(pane.find("Sysop·······"), std::string::npos);
  EXPECT_NE(pane.find("Console ready"), std::string::npos);
  EXPECT_NE(pane.find("Online: 1"), std::string::npos);
  // Colours reach the terminal: the title is drawn in cyan.
  const std::string coloured = Pane(true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);

  struct Typed {
    const char* keys;
    const char* logged;
  };
  const Typed typed[] = {
      {"F1", "Key 315"}, {"Up", "Key 328"}, {"Left", "Key 331"}, {"Right", "Key 333"},
      {"Down", "Key 336"}, {"Home", "Key 327"}, {"PageDown", "Key 337"}, {"DC", "Key 339"},
      {"M-w", "Key 273"}, {"M-c", "Key 302"}, {"M-a", "Key 286"}, {"Enter", "Key 13"},
      {"Escape", "Key 27"}, {"BSpace", "Key 8"}, {"x", "Key 120"}, {"F12", "Key 390"},
  };
  for (const Typed& t : typed) {
    SendKeys(t.keys);
    EXPECT_TRUE(PaneShows(t.logged)) << t.keys << "\n" << Pane();
  }

  // A dialogue over the screen, then back.
  SendKeys("F2");
  ASSERT_TRUE(PaneShows("Press Enter")) << Pane();
  SendKeys("Enter");
  for (int i = 0; i < 200 && Pane().find("Press Enter") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Pane().find("Press Enter"), std::string::npos);

  // The terminal shrinks and grows again: the part that was cut off is
  // drawn again without a key or a change of the screen.
  Shell(Tmux() + " resize-window -t probe -x 60 -y 20");
  for (int i = 0; i < 200 && Pane().find("Quit to OS/2") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Pane().find("Quit to OS/2"), std::string::npos);
  Shell(Tmux() + " resize-window -t probe -x 80 -y 25");
  EXPECT_TRUE(PaneShows("Quit to OS/2")) << Pane();

  SendKeys("M-q");
  for (int i = 0; i < 200 && Pane().find("Vantrel/2") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(ConsoleTerminalTest, SleepsWhileIdle) {
  // ThreadSanitizer's runtime wakes a thread of its own in every process
  // several times a second, so no second is ever quiet.
  if (testsupport::kThreadSanitizer) GTEST_SKIP() << "the sanitizer's own thread wakes the process";
  ASSERT_TRUE(PaneShows("Console ready")) << Pane();
  // Idle, the console owner sleeps: none of its threads wakes up. It may
  // still be settling after start-up on a busy machine, so a quiet second
  // within a few tries is enough; a periodic timer would spoil every one.
  const int pid = std::atoi(Shell(Tmux() + " display -p -t probe '#{pane_pid}'").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Shell("cat /proc/" + std::to_string(pid) + "/comm"), "console_probe\n");
  ASSERT_GT(ContextSwitches(pid), 0);
  bool quiet_second = false;
  for (int attempt = 0; attempt < 5 && !quiet_second; ++attempt) {
    const long switches = ContextSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    quiet_second = ContextSwitches(pid) == switches;
  }
  EXPECT_TRUE(quiet_second) << "the idle console keeps waking up";
}

}  // namespace
