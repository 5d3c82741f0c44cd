// A modem line end to end: the simulated modem on a pty stands between the
// board (which opens the pty as its serial device) and the test, which plays
// the caller dialling in.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "board_process.h"
#include "host/sim_modem.h"

namespace {

class ModemCaller {
 public:
  explicit ModemCaller(host::SimModem* modem) : modem_(modem) {
    modem_->SetDataSink([this](const std::string& bytes) {
      std::lock_guard lock(mutex_);
      received_ += bytes;
      changed_.notify_all();
    });
  }
  bool Expect(const std::string& text) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return received_.find(text) != std::string::npos;
    });
    if (seen) {
      const size_t end = received_.find(text) + text.size();
      passed_ = received_.substr(0, end);
      received_.erase(0, end);
    }
    return seen;
  }
  void Line(const std::string& text) { modem_->Send(text + "\r"); }
  // What the last Expect that matched read, its text included.
  const std::string& passed() const { return passed_; }
  std::string pending() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  host::SimModem* modem_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::string passed_;
};

TEST(BoardModemLine, ACallIsAnsweredAndServedThroughTheModem) {
  host::SimModem modem;
  ASSERT_EQ(modem.Start(), 0);
  modem.SetConnectCode(host::SimModem::kConnect2400);
  ModemCaller caller(&modem);
  testsupport::BoardProcess board({"--lines", "2", "--serial", "2=" + modem.slave_path()});
  ASSERT_TRUE(board.started()) << board.Output();
  ASSERT_TRUE(modem.WaitForCommands(2, 30000)) << board.Output();  // the set-up commands
  EXPECT_EQ(modem.Commands().at(0), "ATZ");
  // Ring once the board waits for a call (a RING during its set-up commands
  // would be taken as their answer).
  for (int i = 0; i < 600 && board.Output().find("Line 2: waiting for a call") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  modem.Ring();
  ASSERT_TRUE(modem.WaitForCommands(3, 30000)) << board.Output();
  EXPECT_EQ(modem.Commands().at(2), "ATA");
  ASSERT_TRUE(caller.Expect("ANSI colour? [Y,n]: ")) << caller.pending();
  caller.Line("n");
  // The character set is translated only by the telnet bridge: a modem
  // caller is not offered a choice that would do nothing.
  ASSERT_TRUE(caller.Expect("[24]: ")) << caller.pending();
  EXPECT_EQ(caller.passed().find("Character set"), std::string::npos) << caller.passed();
  caller.Line("0");
  ASSERT_TRUE(caller.Expect("sign up: "));
  caller.Line("new");
  ASSERT_TRUE(caller.Expect("characters): "));
  caller.Line("Modem Mike");
  ASSERT_TRUE(caller.Expect("characters): "));
  caller.Line("dialup99");
  ASSERT_TRUE(caller.Expect("again: "));
  caller.Line("dialup99");
  ASSERT_TRUE(caller.Expect("city: "));
  caller.Line("Baudville");
  ASSERT_TRUE(caller.Expect("country (Enter to leave it out): "));
  caller.Line("");
  ASSERT_TRUE(caller.Expect("YYYY-MM-DD (Enter to leave it out): "));
  caller.Line("");
  ASSERT_TRUE(caller.Expect("[G]oodbye")) << caller.pending();
  caller.Line("g");
  EXPECT_TRUE(caller.Expect("Goodbye, Modem Mike."));
  // The board hangs up: the modem sees DTR drop.
  EXPECT_TRUE(modem.WaitForHangUps(1, 30000));
  EXPECT_NE(board.Output().find("CONNECT 2400"), std::string::npos) << board.Output();
}

TEST(BoardModemLine, TheLoopbackModemIsDialledOverTcp) {
  testsupport::BoardProcess board({"--lines", "2", "--serial", "2=loopback"});
  ASSERT_TRUE(board.started()) << board.Output();
  const std::string dial = "Line 2: simulated modem, dial ";
  std::string out;
  for (int i = 0; i < 600; ++i) {
    out = board.Output();
    if (testsupport::PortAfter(out, dial) != 0 && out.find("waiting for a call") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int port = testsupport::PortAfter(out, dial);
  ASSERT_NE(port, 0) << out;
  {
    testsupport::Caller caller(port);
    EXPECT_TRUE(caller.Expect("ANSI colour? [Y,n]: ")) << caller.pending() << board.Output();
  }
  // The dialler hung up: the call ends and the line waits again.
  bool waiting_again = false;
  for (int i = 0; i < 600 && !waiting_again; ++i) {
    out = board.Output();
    const size_t connect = out.find("CONNECT 2400");
    waiting_again = connect != std::string::npos && out.find("waiting for a call", connect) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(waiting_again) << out;
  EXPECT_EQ(board.Stop(), 0);
}

// The port the loopback modem of `line` prints once it is ready to be
// dialled; 0 when it did not within the safety limit.
int DialPort(testsupport::BoardProcess& board, int line) {
  const std::string dial = "Line " + std::to_string(line) + ": simulated modem, dial ";
  for (int i = 0; i < 600; ++i) {
    if (const int port = testsupport::PortAfter(board.Output(), dial)) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// A loopback port free at the moment of asking.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  close(fd);
  return port;
}

// The modem rings every 6 s until the board answers, and the board may be
// setting the modem up for a few seconds first: more than one safety limit.
bool ExpectAnswer(testsupport::Caller& caller, const std::string& text) {
  return caller.Expect(text) || caller.Expect(text);
}

// A modem caller signs up from the first question on (a modem line asks no
// character set); true at the main menu.
bool SignUpByModem(testsupport::Caller& caller, const std::string& name, const std::string& password) {
  return (caller.Line("n"), caller.Expect("[24]: ")) && (caller.Line("0"), caller.Expect("sign up: ")) &&
         (caller.Line("new"), caller.Expect("characters): ")) &&
         (caller.Line(name), caller.Expect("characters): ")) &&
         (caller.Line(password), caller.Expect("again: ")) && (caller.Line(password), caller.Expect("city: ")) &&
         (caller.Line("Springfield"), caller.Expect("country (Enter to leave it out): ")) &&
         (caller.Line(""), caller.Expect("YYYY-MM-DD (Enter to leave it out): ")) &&
         (caller.Line(""), caller.Expect("[G]oodbye"));
}

// Calls placed while the board sets the modem up (at its start, and right
// after it hung up) ring until the board answers; the board's hang-up ends
// the dialler's connection; the dialler is spoken to in telnet.
TEST(BoardModemLine, TheLoopbackModemAnswersCallsPlacedWhileItIsSetUp) {
  testsupport::BoardProcess board({"--lines", "2", "--serial", "2=loopback"});
  ASSERT_TRUE(board.started()) << board.Output();
  const int port = DialPort(board, 2);
  ASSERT_NE(port, 0) << board.Output();
  {
    testsupport::Caller caller(port);  // at once: the board is still setting the modem up
    ASSERT_TRUE(ExpectAnswer(caller, "ANSI colour? [Y,n]: ")) << caller.pending() << board.Output();
    // The board's echo is the only one: the dialler's client is told so.
    EXPECT_NE(caller.negotiation().find("\xFF\xFB\x01"), std::string::npos);  // IAC WILL ECHO
    ASSERT_TRUE(SignUpByModem(caller, "Loop Lou", "circular")) << caller.pending();
    caller.Line("g");
    EXPECT_TRUE(caller.Expect("Goodbye, Loop Lou.")) << caller.pending();
    // The board hung up: so does the dialler's line.
    EXPECT_TRUE(caller.WaitClosed()) << board.Output();
  }
  testsupport::Caller next(port);  // while the board drops DTR and sets the modem up again
  EXPECT_TRUE(ExpectAnswer(next, "ANSI colour? [Y,n]: ")) << next.pending() << board.Output();
  EXPECT_EQ(board.Stop(), 0);
}

// The dial port can be chosen; the modem's caller is treated like any other
// at shutdown.
TEST(BoardModemLine, TheLoopbackModemIsDialledOnTheChosenPort) {
  const int chosen = FreePort();
  ASSERT_NE(chosen, 0);
  testsupport::BoardProcess board({"--lines", "2", "--serial", "2=loopback:" + std::to_string(chosen)});
  ASSERT_TRUE(board.started()) << board.Output();
  ASSERT_EQ(DialPort(board, 2), chosen) << board.Output();
  testsupport::Caller caller(chosen);
  ASSERT_TRUE(ExpectAnswer(caller, "ANSI colour? [Y,n]: ")) << caller.pending() << board.Output();
  ASSERT_TRUE(SignUpByModem(caller, "Port Polly", "harbour1")) << caller.pending();
  // At shutdown a modem caller is told, like a telnet caller, before the
  // board hangs up.
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_TRUE(caller.Expect("The board is shutting down.")) << caller.pending();
  EXPECT_TRUE(caller.WaitClosed());
}

}  // namespace
