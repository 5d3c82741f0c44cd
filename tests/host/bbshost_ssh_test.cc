// Callers by SSH, end to end: the OpenSSH client in a pseudo-terminal signs
// up with the sign-up name, logs off and on with the account's password and
// uses the menu; wrong passwords count towards the same lock as telnet's;
// commands, subsystems and forwarding are refused; the host key outlives a
// restart; the window's size gives the page length.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;
using testsupport::ConfigFile;
using testsupport::PortAfter;

constexpr char kSshClient[] = "/usr/bin/ssh";
// The end of the main menu's prompt (ANSI colour: the key is highlighted).
constexpr char kMenu[] = "]oodbye";

int SshPort(BoardProcess& board) { return PortAfter(board.Output(), "SSH on "); }

std::string KnownHosts(const BoardProcess& board) { return board.data_dir() + "/known_hosts"; }

// A board with SSH on a free port; the test fails when the client is missing.
class SshBoard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(access(kSshClient, X_OK), 0) << "the OpenSSH client (openssh-client) is needed"; }
};

// The sign-up name with any password, then the sign-up dialogue; true at
// the main menu. The pty's size told the board the terminal: no questions.
bool SignsUpOverSsh(BoardProcess& board, const std::string& name, const std::string& password) {
  auto c = Caller::OverSsh(SshPort(board), "new", KnownHosts(board));
  if (!(c->Expect("password: ") && (c->Line("anything"), c->Expect("characters): ")))) return ADD_FAILURE() << c->pending(), false;
  const bool questions = c->pending().find("ANSI colour?") != std::string::npos;
  return !questions && (c->Line(name), c->Expect("(at least 6 characters): ")) &&
         (c->Line(password), c->Expect("again: ")) && (c->Line(password), c->Expect("city: ")) &&
         (c->Line("Bern"), c->Expect("(Enter to leave it out): ")) &&
         (c->Line(""), c->Expect("(Enter to leave it out): ")) && (c->Line(""), c->Expect(kMenu)) &&
         (c->Line("g"), c->Expect("Goodbye")) && c->ClientExit() == 0;
}

TEST_F(SshBoard, SignsUpLogsOffLogsOnAndUsesTheMenu) {
  BoardProcess board({"--ssh-port", "0"});
  ASSERT_TRUE(board.started() && SshPort(board) != 0) << board.Output();
  ASSERT_TRUE(SignsUpOverSsh(board, "Ada Lovelace", "analytical")) << board.Output();
  auto c = Caller::OverSsh(SshPort(board), "ada lovelace", KnownHosts(board));
  ASSERT_TRUE(c->Expect("password: "));
  c->Line("analytical");
  // UTF-8 by default: the banner's box in UTF-8; no name or password asked again.
  std::string before;
  ASSERT_TRUE(c->ExpectAfter("Hello, Ada Lovelace.", &before)) << c->pending();
  EXPECT_NE(before.find("\u2554"), std::string::npos);
  EXPECT_EQ(before.find("Password: "), std::string::npos);
  ASSERT_TRUE(c->Expect(kMenu));
  c->Line("w");
  EXPECT_TRUE(c->Expect("Ada lovelace")) << c->pending();
  ASSERT_TRUE(c->Expect(kMenu));
  c->Line("s");
  // 25 rows: 24 lines a screen; ANSI from TERM=xterm.
  EXPECT_TRUE(c->Expect("ANSI colour, 24 lines a screen")) << c->pending();
  c->Line("q");
  ASSERT_TRUE(c->Expect(kMenu));
  c->Line("g");
  EXPECT_TRUE(c->Expect("Goodbye, Ada Lovelace."));
  EXPECT_EQ(c->ClientExit(), 0);
  const std::string log = board.Output();
  EXPECT_NE(log.find("New user Ada lovelace"), std::string::npos) << log;
  EXPECT_NE(log.find("SSH host key SHA256:"), std::string::npos) << log;
}

TEST_F(SshBoard, AWindowChangeChangesThePageLength) {
  BoardProcess board({"--ssh-port", "0"});
  ASSERT_TRUE(board.started()) << board.Output();
  ASSERT_TRUE(SignsUpOverSsh(board, "Tall Window", "secret1"));
  auto c = Caller::OverSsh(SshPort(board), "tall window", KnownHosts(board));
  ASSERT_TRUE(c->Expect("password: "));
  c->Line("secret1");
  ASSERT_TRUE(c->Expect(kMenu));
  c->ResizeTerminal(41);
  // The board takes the new size up within its once-a-second look.
  bool followed = false;
  for (int look = 0; look < 50 && !followed; ++look) {
    c->Line("s");
    ASSERT_TRUE(c->Expect("Your settings: "));
    std::string summary;
    ASSERT_TRUE(c->ExpectAfter("\n", &summary));
    followed = summary.find("40 lines a screen") != std::string::npos;
    c->Line("q");
    ASSERT_TRUE(c->Expect(kMenu));
    if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(followed);
}

// The same guard as telnet's: wrong SSH passwords lock the name for telnet
// too, and a locked name is refused even with the right password.
TEST_F(SshBoard, WrongPasswordsCountTowardsTheSameLockAsTelnet) {
  ConfigFile config("logon_failure_delay_seconds = 1\nlogon_failures_per_account = 2\n");
  BoardProcess board({"--ssh-port", "0", "--config", config.path()});
  ASSERT_TRUE(board.started()) << board.Output();
  ASSERT_TRUE(SignsUpOverSsh(board, "Victim", "right password"));
  {
    auto c = Caller::OverSsh(SshPort(board), "victim", KnownHosts(board));
    ASSERT_TRUE(c->Expect("password: "));
    c->Line("guess one");
    ASSERT_TRUE(c->Expect("password: ")) << c->pending();
    c->Line("guess two");
    // Locked now: the board ends the connection; the client notices once
    // its next password is typed.
    ASSERT_TRUE(c->Expect("password: ")) << c->pending();
    c->Line("right password");
    EXPECT_NE(c->ClientExit(), 0);
    EXPECT_EQ(c->pending().find(kMenu), std::string::npos);
  }
  {
    auto c = Caller::OverSsh(SshPort(board), "victim", KnownHosts(board));
    ASSERT_TRUE(c->Expect("password: "));
    c->Line("right password");
    ASSERT_TRUE(c->Expect("password: ")) << c->pending();  // refused
    c->Line("right password");
    EXPECT_NE(c->ClientExit(), 0);
    EXPECT_EQ(c->pending().find(kMenu), std::string::npos);
  }
  Caller telnet(board.port());
  ASSERT_TRUE(telnet.ToTheNamePrompt());
  telnet.Line("Victim");
  EXPECT_TRUE(telnet.Expect("This name is locked after too many failed log-ons.")) << telnet.pending();
  const std::string log = board.Output();
  EXPECT_NE(log.find("Failed SSH log-on from 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("Log-ons as Victim locked for 15 minutes"), std::string::npos) << log;
  EXPECT_NE(log.find("SSH log-on as Victim from 127.0.0.1 refused: locked"), std::string::npos) << log;
}

TEST_F(SshBoard, CommandsSubsystemsAndForwardingAreRefused) {
  BoardProcess board({"--ssh-port", "0"});
  ASSERT_TRUE(board.started()) << board.Output();
  ASSERT_TRUE(SignsUpOverSsh(board, "Plain Caller", "secret1"));
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string command;
    const char* client_says;
  };
  const Case cases[] = {
      {"a command", {}, "ls", "exec request failed"},
      {"sftp", {"-s"}, "sftp", "subsystem request failed"},
      {"remote forwarding", {"-N", "-R", "0:127.0.0.1:9", "-o", "ExitOnForwardFailure=yes"}, "",
       "remote port forwarding failed"},
      {"local forwarding", {"-W", "127.0.0.1:9"}, "", "administratively prohibited"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = Caller::OverSsh(SshPort(board), "plain caller", KnownHosts(board), k.options, k.command);
    ASSERT_TRUE(c->Expect("password: "));
    c->Line("secret1");
    EXPECT_TRUE(c->Expect(k.client_says)) << c->pending();
    EXPECT_NE(c->ClientExit(), 0);
  }
  EXPECT_NE(board.Output().find("SSH command from 127.0.0.1 refused"), std::string::npos) << board.Output();
}

TEST_F(SshBoard, TheHostKeyIsKeptAcrossARestart) {
  BoardProcess first({"--ssh-port", "0"});
  ASSERT_TRUE(first.started()) << first.Output();
  const std::string key = first.data_dir() + "/ssh_host_ed25519_key";
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(SignsUpOverSsh(first, "Returning", "secret1"));  // the client now knows the key
  const std::string fingerprint = first.Output().substr(first.Output().find("host key SHA256:"), 60);
  ASSERT_EQ(first.Stop(), 0);
  // The same port: the client knows the key by host and port.
  BoardProcess second({"--ssh-port", std::to_string(SshPort(first)), "-d", first.data_dir()});
  ASSERT_TRUE(second.started()) << second.Output();
  EXPECT_NE(second.Output().find(fingerprint), std::string::npos) << second.Output();
  // The client accepts only the key it took before.
  auto c = Caller::OverSsh(SshPort(second), "returning", KnownHosts(first), {"-o", "StrictHostKeyChecking=yes"});
  ASSERT_TRUE(c->Expect("password: ")) << c->pending();
  c->Line("secret1");
  EXPECT_TRUE(c->Expect(kMenu)) << c->pending();
  c->Line("g");
  EXPECT_EQ(c->ClientExit(), 0);
}

}  // namespace
