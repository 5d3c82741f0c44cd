// The sysop runs the board from the console, in a real terminal (tmux):
// pages, operator messages and notices reach the right callers, a break
// returns a waiting prompt, the user editor changes an account (at once for
// a caller on line), a call is ended and its time changed, and on a board
// with more lines than the status table every line can be seen and watched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_process.h"
#include "support/shell.h"

namespace {

using testsupport::Caller;
using testsupport::HaveTmux;
using testsupport::Shell;

// Binds a TCP socket on loopback with port left at zero, so the kernel picks an unused port, then
// reads the chosen port back with getsockname and closes the socket so bbshost can bind that
// number with -p.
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

// bbshost with its console in an 80 x 25 tmux pane.
class SysopConsole {
 public:
  // Any early return leaves started_ false, which START_CONSOLE turns into a failed assertion; the
  // tmux socket name carries the pid so concurrent test processes each get their own tmux server.
  explicit SysopConsole(int lines) {
    if (!HaveTmux()) return;
    // mkdtemp replaces the X's in place, which is why the template is a writable array and not a
    // string literal.
    char dir[] = "/tmp/bbshost-sysop-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    data_dir_ = dir;
    port_ = FreePort();
    socket_ = "bbssysop" + std::to_string(getpid());
    // An inherited BBS_SHM_NAMESPACE is passed through to the board; without one the board gets
    // "bbssysop". LC_ALL is set empty so it cannot override LANG=C.UTF-8.
    const char* ns = getenv("BBS_SHM_NAMESPACE");
    const std::string command = std::string("env LANG=C.UTF-8 LC_ALL= BBS_SHM_NAMESPACE=") + (ns ? ns : "bbssysop") +
                                " " + BBSHOST_PATH + " --console -l " + std::to_string(lines) + " -p " +
                                std::to_string(port_) + " -d " + data_dir_;
    int status = 0;
    // The session is named "board" and sized 80 by 25, the pane size every later capture and
    // send-keys call targets.
    Shell(Tmux() + " new-session -d -s board -x 80 -y 25 '" + command + "' 2>&1", &status);
    // The tmux command must succeed and the board's banner must appear within the polling window
    // of Shows (400 polls of 50 ms, about 20 s).
    started_ = status == 0 && Shows("Vantrel/2 Bulletin Board System");
  }
  // socket_ is set only once the constructor got past mkdtemp. Alt-Q is sent first and the session
  // is given up to 20 s to end by itself; the tmux server is then killed whether or not it ended,
  // and the data directory removed.
  ~SysopConsole() {
    if (!socket_.empty()) {
      Keys("M-q");
      for (int i = 0; i < 400 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Shell(Tmux() + " kill-server 2>/dev/null");
    }
    if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_);
  }
  bool started() const { return started_; }
  int port() const { return port_; }
  // With stderr discarded, a capture against a server that is gone yields an empty pane.
  std::string Pane() const { return Shell(Tmux() + " capture-pane -p -t board 2>/dev/null"); }
  // Polls the captured pane for up to about 20 s, so a test waits only as long as the board takes
  // to draw the text.
  bool Shows(const std::string& text) const {
    for (int i = 0; i < 400; ++i) {
      if (Pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The status screen is back (and no dialogue is open).
  bool ShowsStatusScreen() const {
    for (int i = 0; i < 400; ++i) {
      const std::string pane = Pane();
      // Both conditions must hold in the same capture: the footer text is present and the byte
      // sequence is absent.
      if (pane.find("ALT-W: SysOp Watch") != std::string::npos && pane.find("\xe2\x95\x92") == std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The row of the pane that shows `text`, or -1.
  int RowOf(const std::string& text) const {
    const std::string pane = Pane();
    const size_t at = pane.find(text);
    if (at == std::string::npos) return -1;
    // Counts the newlines before the first match, giving a zero-based row. For example, text on
    // the pane's third line has two newlines before it, so the result is 2. Only the first
    // occurrence counts.
    return static_cast<int>(std::count(pane.begin(), pane.begin() + static_cast<long>(at), '\n'));
  }
  void Type(const std::string& text) const {
    // -l sends the text literally rather than as key names. Enter is always sent separately, so an
    // empty text sends Enter alone.
    if (!text.empty()) Shell(Tmux() + " send-keys -t board -l -- '" + text + "'");
    Shell(Tmux() + " send-keys -t board Enter");
  }
  // Unlike Type, the keys go unquoted, so "Down Enter" reaches tmux as two key names.
  void Keys(const std::string& keys) const { Shell(Tmux() + " send-keys -t board " + keys); }

 private:
  // -L gives this console its own server socket, -f /dev/null keeps any user tmux configuration
  // out, and -u makes tmux treat the terminal as UTF-8.
  std::string Tmux() const { return "tmux -u -L " + socket_ + " -f /dev/null"; }
  // has-session exits with status 0 only while the "board" session still exists.
  bool Running() const {
    int status = 0;
    Shell(Tmux() + " has-session -t board 2>/dev/null", &status);
    return status == 0;
  }

  // Empty strings mean the constructor never got that far, and the destructor skips the matching
  // cleanup.
  std::string data_dir_, socket_;
  int port_ = 0;
  bool started_ = false;
};

// The skip has to come before the console is built. The ASSERT ends the test at once on a failed
// start and prints the pane as it stands.
#define START_CONSOLE(name, lines)                              \
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";      \
  SysopConsole name(lines);                                     \
  ASSERT_TRUE(name.started()) << name.Pane()

TEST(SysopAtTheConsole, PagesMessagesAndNoticesReachTheRightLines) {
  START_CONSOLE(sysop, 4);
  Caller ann(sysop.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  Caller bob(sysop.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  ASSERT_TRUE(sysop.Shows("Bob logged on to line 2")) << sysop.Pane();
  ASSERT_TRUE(ann.Expect("Bob Logged IN on line 2")) << ann.pending();

  // A page to line 1, from "SysOp".
  sysop.Keys("M-p");
  ASSERT_TRUE(sysop.Shows(" Page ")) << sysop.Pane();
  sysop.Keys("Enter");
  ASSERT_TRUE(sysop.Shows("Text:")) << sysop.Pane();
  sysop.Type("hello ann");
  EXPECT_TRUE(ann.Expect("SysOp is paging you: hello ann")) << ann.pending();
  EXPECT_TRUE(sysop.Shows("Page sent to line 1 (Ann)")) << sysop.Pane();

  // An operator message to line 2 only.
  sysop.Keys("M-m");
  ASSERT_TRUE(sysop.Shows(" Operator Message ")) << sysop.Pane();
  sysop.Keys("Down Enter");
  ASSERT_TRUE(sysop.Shows("Text:")) << sysop.Pane();
  sysop.Type("see me after class");
  EXPECT_TRUE(bob.Expect(":: Message From System Operator ::")) << bob.pending();
  EXPECT_TRUE(bob.Expect("see me after class")) << bob.pending();

  // A notice to every caller; Ann never got Bob's message.
  sysop.Keys("M-n");
  ASSERT_TRUE(sysop.Shows(" Notice to Every Caller ")) << sysop.Pane();
  sysop.Type("closing at ten");
  std::string before;
  // ExpectAfter hands back everything Ann received before the notice, so the next check proves
  // Bob's operator message never reached her.
  EXPECT_TRUE(ann.ExpectAfter("[ Notice from the SysOp: closing at ten ]", &before)) << ann.pending();
  EXPECT_EQ(before.find("see me"), std::string::npos) << before;
  EXPECT_TRUE(bob.Expect("[ Notice from the SysOp: closing at ten ]")) << bob.pending();
  EXPECT_TRUE(sysop.Shows("Notice sent to 2 callers")) << sysop.Pane();

  // The F1 popup lists the keys and where the board listens.
  sysop.Keys("F1");
  EXPECT_TRUE(sysop.Shows("Alt-N notice to every caller")) << sysop.Pane();
  // The help popup reports the port picked by FreePort, so the expected text is built from it.
  EXPECT_TRUE(sysop.Shows("Listening: telnet 127.0.0.1:" + std::to_string(sysop.port()))) << sysop.Pane();
  sysop.Keys("Enter");
}

// A caller waiting at a prompt gets it again at once when the sysop breaks
// into the line's input; the prompt still answers afterwards.
TEST(SysopAtTheConsole, ABreakReturnsAWaitingPrompt) {
  START_CONSOLE(sysop, 4);
  Caller ann(sysop.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  // "m" opens a menu whose prompt offers [Q]uit, leaving Ann waiting at that prompt when the sysop
  // breaks in.
  ann.Line("m");
  ASSERT_TRUE(ann.Expect("[Q]uit")) << ann.pending();
  sysop.Keys("M-b");
  ASSERT_TRUE(sysop.Shows(" Break Into Input ")) << sysop.Pane();
  sysop.Keys("Enter");
  EXPECT_TRUE(ann.Expect("[Q]uit")) << ann.pending();  // asked again
  EXPECT_TRUE(sysop.Shows("Break into the input of line 1 (Ann)")) << sysop.Pane();
  ann.Line("q");
  ASSERT_TRUE(ann.Expect("[G]oodbye")) << ann.pending();
  ann.Line("t");
  EXPECT_TRUE(ann.Expect("Time Left This Call:")) << ann.pending();
}

TEST(SysopAtTheConsole, TheUserEditorChangesAnAccount) {
  START_CONSOLE(sysop, 4);
  {
    // Ann signs up and says goodbye inside this block, so only Bob is on line while his record is
    // edited.
    Caller ann(sysop.port());
    ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
    ann.Line("g");
    EXPECT_TRUE(ann.WaitClosed());
  }
  Caller bob(sysop.port());
  ASSERT_TRUE(bob.SignUp("Bob", "password2")) << bob.pending();
  bob.Line("f");
  ASSERT_TRUE(bob.Expect("[A]reas, [L]ist, [D]ownload, [U]pload, ")) << bob.pending();
  bob.Line("n");
  // Bob's level at sign-up does not allow adding files; the same command is tried again after the
  // level change.
  ASSERT_TRUE(bob.Expect("Only the sysop can add files.")) << bob.pending();

  // The record, and a new level that Bob, on line, has at once.
  sysop.Keys("M-u");
  ASSERT_TRUE(sysop.Shows("Name:")) << sysop.Pane();
  sysop.Type("bob");
  // One call so far, since Bob has only signed up.
  ASSERT_TRUE(sysop.Shows("Calls:       1, the last ")) << sysop.Pane();
  EXPECT_TRUE(sysop.Shows("Standing:    on line ")) << sysop.Pane();
  sysop.Keys("l");
  ASSERT_TRUE(sysop.Shows("New level (1-255):")) << sysop.Pane();
  sysop.Type("99");
  EXPECT_TRUE(sysop.Shows("Level:       99")) << sysop.Pane();
  sysop.Keys("Escape");
  EXPECT_TRUE(sysop.Shows("Bob's level is now 99")) << sysop.Pane();
  bob.Line("n");
  // Without logging off, Bob now reaches the file-name prompt, showing that the new level applied
  // to his call at once.
  EXPECT_TRUE(bob.Expect("File name:")) << bob.pending();
  // An empty file name leaves the upload, and "q" then leaves the menu for the goodbye prompt.
  bob.Line("");
  bob.Line("q");
  ASSERT_TRUE(bob.Expect("[G]oodbye")) << bob.pending();

  // The users by name, then by last call (Bob, on line, called last).
  sysop.Keys("M-u");
  ASSERT_TRUE(sysop.Shows("Enter alone lists the users.")) << sysop.Pane();
  // An empty name asks for the list of users instead of one record.
  sysop.Type("");
  ASSERT_TRUE(sysop.Shows("Sort by")) << sysop.Pane();
  sysop.Type("n");
  ASSERT_TRUE(sysop.Shows("Users by Name")) << sysop.Pane();
  EXPECT_LT(sysop.RowOf("Ann  "), sysop.RowOf("Bob  ")) << sysop.Pane();
  sysop.Keys("Escape");
  ASSERT_TRUE(sysop.ShowsStatusScreen()) << sysop.Pane();
  sysop.Keys("M-u");
  ASSERT_TRUE(sysop.Shows("Enter alone lists the users.")) << sysop.Pane();
  sysop.Type("");
  ASSERT_TRUE(sysop.Shows("Sort by")) << sysop.Pane();
  sysop.Type("l");
  ASSERT_TRUE(sysop.Shows("Users by Last Call")) << sysop.Pane();
  // The order is reversed from the by-name list because Bob, still on line, made the latest call.
  EXPECT_LT(sysop.RowOf("Bob  "), sysop.RowOf("Ann  ")) << sysop.Pane();
  sysop.Keys("Escape");
  ASSERT_TRUE(sysop.ShowsStatusScreen()) << sysop.Pane();

  // A new password at Ann's next log-on.
  sysop.Keys("M-u");
  ASSERT_TRUE(sysop.Shows("Name:")) << sysop.Pane();
  sysop.Type("ann");
  ASSERT_TRUE(sysop.Shows("Standing:    in good standing")) << sysop.Pane();
  // "p" marks a new password as due at Ann's next log-on, which the next block checks.
  sysop.Keys("p");
  EXPECT_TRUE(sysop.Shows("new password due")) << sysop.Pane();
  sysop.Keys("Escape");
  ASSERT_TRUE(sysop.ShowsStatusScreen()) << sysop.Pane();
  {
    Caller ann(sysop.port());
    ASSERT_TRUE(ann.ToTheNamePrompt()) << ann.pending();
    ann.Line("Ann");
    ASSERT_TRUE(ann.Expect("Password: ")) << ann.pending();
    ann.Line("password1");
    ASSERT_TRUE(ann.Expect("The sysop asks you to choose a new password.")) << ann.pending();
    ann.Line("newsecret");
    ASSERT_TRUE(ann.Expect("Type it again: ")) << ann.pending();
    ann.Line("newsecret");
    ASSERT_TRUE(ann.Expect("[G]oodbye")) << ann.pending();
    ann.Line("g");
    EXPECT_TRUE(ann.WaitClosed());
  }
  {
    Caller ann(sysop.port());
    // Only the new password is given here, so a successful log-on shows the change was stored.
    ASSERT_TRUE(ann.LogOn("Ann", "newsecret")) << ann.pending();
    ann.Line("g");
    EXPECT_TRUE(ann.WaitClosed());
  }

  // Locked: refused. Deleted: unknown, and the name free again.
  sysop.Keys("M-u");
  ASSERT_TRUE(sysop.Shows("Name:")) << sysop.Pane();
  sysop.Type("ann");
  ASSERT_TRUE(sysop.Shows("Standing:")) << sysop.Pane();
  sysop.Keys("k");
  EXPECT_TRUE(sysop.Shows("Standing:    locked")) << sysop.Pane();
  sysop.Keys("Escape");
  ASSERT_TRUE(sysop.ShowsStatusScreen()) << sysop.Pane();
  {
    Caller ann(sysop.port());
    ASSERT_TRUE(ann.ToTheNamePrompt()) << ann.pending();
    ann.Line("Ann");
    ASSERT_TRUE(ann.Expect("Password: ")) << ann.pending();
    ann.Line("newsecret");
    EXPECT_TRUE(ann.Expect("This account is locked.")) << ann.pending();
    EXPECT_TRUE(ann.WaitClosed());
  }
  sysop.Keys("M-u");
  ASSERT_TRUE(sysop.Shows("Name:")) << sysop.Pane();
  sysop.Type("ann");
  ASSERT_TRUE(sysop.Shows("Standing:")) << sysop.Pane();
  // "x" asks for confirmation first; the Enter that follows carries out the delete.
  sysop.Keys("x");
  ASSERT_TRUE(sysop.Shows("Enter deletes")) << sysop.Pane();
  sysop.Keys("Enter");
  EXPECT_TRUE(sysop.Shows("Ann's account is deleted")) << sysop.Pane();
  {
    Caller ann(sysop.port());
    ASSERT_TRUE(ann.ToTheNamePrompt()) << ann.pending();
    ann.Line("Ann");
    ASSERT_TRUE(ann.Expect("Password: ")) << ann.pending();
    ann.Line("newsecret");
    // A deleted account gets the same answer as a wrong password, and the sign-up below shows the
    // name can be taken again.
    EXPECT_TRUE(ann.Expect("Unknown name or wrong password.")) << ann.pending();
  }
  Caller new_ann(sysop.port());
  EXPECT_TRUE(new_ann.SignUp("Ann", "another1")) << new_ann.pending();
}

TEST(SysopAtTheConsole, TheSysopChangesACallsTimeAndEndsIt) {
  START_CONSOLE(sysop, 4);
  Caller ann(sysop.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  // Each pair is the minutes typed and the message Ann must receive; a negative number takes time
  // away.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"-5", "The sysop has taken 5 minutes of your time."},
      {"30", "The sysop has given you 30 more minutes."},
  };
  for (const auto& [minutes, told] : changes) {
    sysop.Keys("M-t");
    ASSERT_TRUE(sysop.Shows(" Call Time ")) << sysop.Pane();
    sysop.Keys("Enter");
    ASSERT_TRUE(sysop.Shows("Minutes to add:")) << sysop.Pane();
    sysop.Type(minutes);
    EXPECT_TRUE(ann.Expect(told)) << ann.pending();
  }
  // After both changes the console's message reports the latest one, the 30 minutes.
  EXPECT_TRUE(sysop.Shows("Gave 30 minutes to line 1 (Ann)")) << sysop.Pane();

  sysop.Keys("M-e");
  ASSERT_TRUE(sysop.Shows(" End a Call ")) << sysop.Pane();
  sysop.Keys("Enter");
  ASSERT_TRUE(sysop.Shows("Message:")) << sysop.Pane();
  // The message typed here reaches the caller before the connection closes.
  sysop.Type("maintenance now");
  EXPECT_TRUE(ann.Expect("maintenance now")) << ann.pending();
  EXPECT_TRUE(ann.WaitClosed());
  EXPECT_TRUE(sysop.Shows("Ann logged off line 1")) << sysop.Pane();
}

// Forty lines: the status table shows 1 to 24; Alt-L shows them all, and
// line 37 is watched by its number.
TEST(SysopAtTheConsole, EveryLineOfAFortyLineBoardCanBeSeenAndWatched) {
  START_CONSOLE(sysop, 40);
  std::vector<std::unique_ptr<Caller>> waiting;
  for (int i = 0; i < 36; ++i) {
    waiting.push_back(testsupport::CallerOnALine(sysop.port()));
    ASSERT_NE(waiting.back(), nullptr) << i;
  }
  Caller ann(sysop.port());
  ASSERT_TRUE(ann.SignUp("Ann", "password1")) << ann.pending();
  ASSERT_TRUE(sysop.Shows("Ann logged on to line 37")) << sysop.Pane();

  sysop.Keys("M-l");
  ASSERT_TRUE(sysop.Shows("All lines: page 1 of 2")) << sysop.Pane();
  EXPECT_TRUE(sysop.Shows("  20  (logging on)")) << sysop.Pane();
  sysop.Keys("PgDn");
  ASSERT_TRUE(sysop.Shows("All lines: page 2 of 2")) << sysop.Pane();
  EXPECT_TRUE(sysop.Shows("  37  Ann")) << sysop.Pane();
  EXPECT_TRUE(sysop.Shows("Main menu")) << sysop.Pane();
  EXPECT_TRUE(sysop.Shows("  40  (free)")) << sysop.Pane();
  sysop.Keys("Escape");
  ASSERT_TRUE(sysop.ShowsStatusScreen()) << sysop.Pane();

  sysop.Keys("M-w");
  ASSERT_TRUE(sysop.Shows("Enter User Number:")) << sysop.Pane();
  sysop.Type("37");
  sysop.Type("t");
  EXPECT_TRUE(ann.Expect("Time Left This Call:")) << ann.pending();
  EXPECT_TRUE(sysop.Shows("Time Left This Call:")) << sysop.Pane();
  sysop.Keys("Escape");
  EXPECT_TRUE(sysop.Shows("Watching line 37")) << sysop.Pane();
}

}  // namespace
