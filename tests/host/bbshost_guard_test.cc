// The board against abuse, end to end: failed log-ons slow the caller and
// lock the name or the address across calls, connections per address are
// limited without taking a line, one account is on one line at a time
// unless the sysop allows more, and a flooding caller costs bounded memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "board_process.h"
#include "recstore.h"
#include "support/child_process.h"

namespace {

using testsupport::BoardProcess;
using testsupport::Caller;
using testsupport::ConfigFile;

// args: data directory, user name, minutes. Exits 0 when the stored record
// has at least that many minutes of the day used.
CHILD_ROLE(check_day_minutes_at_least) {
  int16_t db = -1;
  if (args.size() != 3 || chdir(args[0].c_str()) != 0 || UDBINIT(16) != 0 || UDBOPEN(nullptr, 0, 0, &db) != 0)
    return 90;
  UserRecord rec{};
  const int16_t rc = UDBFINDUSER(&rec, 0, args[1].c_str(), 0, db);
  UDBCLOSE(db);
  if (rc != 0) return 91;
  return rec.UserDayUsed >= atoi(args[2].c_str()) ? 0 : 92;
}

// Answers the terminal questions and gives a name; true once it is sent.
bool GivesTheName(Caller& c, const std::string& name) {
  if (!c.ToTheNamePrompt()) return false;
  c.Line(name);
  return true;
}

// GivesTheName; true at "Password: ".
bool UpToThePassword(Caller& c, const std::string& name) { return GivesTheName(c, name) && c.Expect("Password: "); }

// A board whose failed log-ons cost no wait, so the tests run quickly.
std::string NoWait(const std::string& more) { return "logon_failure_delay_seconds = 0\n" + more; }

TEST(Guard, WrongPasswordsLockTheNameForEveryCallerUntilTheLockEnds) {
  ConfigFile config(NoWait("logon_failures_per_account = 3\nlogon_lockout_minutes = 10\n"));
  // The board's clock runs 60 times faster: the 10-minute lock ends in 10 s.
  BoardProcess board({"--config", config.path(), "--clock-scale", "60"});
  ASSERT_TRUE(board.started()) << board.Output();
  {
    Caller owner(board.port());
    ASSERT_TRUE(owner.SignUp("Victim", "right password")) << owner.pending();
    owner.Line("g");
    ASSERT_TRUE(owner.WaitClosed());
  }
  // Two wrong guesses in one call, the third in another: the count outlives the call.
  {
    Caller guesser(board.port());
    ASSERT_TRUE(UpToThePassword(guesser, "victim"));
    guesser.Line("guess one");
    ASSERT_TRUE(guesser.Expect("Unknown name or wrong password.")) << guesser.pending();
    ASSERT_TRUE(guesser.Expect("NEW to sign up: "));
    guesser.Line("Victim");
    ASSERT_TRUE(guesser.Expect("Password: "));
    guesser.Line("guess two");
    ASSERT_TRUE(guesser.Expect("Unknown name or wrong password.")) << guesser.pending();
  }
  {
    Caller guesser(board.port());
    ASSERT_TRUE(UpToThePassword(guesser, "Victim"));
    guesser.Line("guess three");
    EXPECT_TRUE(guesser.Expect("this name is locked for 10 minutes.")) << guesser.pending();
    EXPECT_TRUE(guesser.WaitClosed());
  }
  // Locked: even the right password is not asked for.
  {
    Caller owner(board.port());
    ASSERT_TRUE(GivesTheName(owner, "Victim"));
    EXPECT_TRUE(owner.Expect("This name is locked after too many failed log-ons.")) << owner.pending();
    EXPECT_TRUE(owner.WaitClosed());
  }
  EXPECT_NE(board.Output().find("Log-ons as Victim locked for 10 minutes"), std::string::npos) << board.Output();
  // The lock ends: the owner logs on again.
  bool in = false;
  for (int attempt = 0; attempt < 150 && !in; ++attempt) {
    Caller owner(board.port());
    ASSERT_TRUE(GivesTheName(owner, "Victim"));
    if (owner.ExpectAny({"Password: ", "is locked"}) == 0) {
      owner.Line("right password");
      in = owner.Expect("[G]oodbye");
      owner.Line("g");
    }
    if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(in);
}

TEST(Guard, FailuresFromOneAddressLockItOutWithoutTakingALine) {
  ConfigFile config(NoWait("logon_failures_per_address = 2\nlogon_failures_per_account = 50\n"));
  BoardProcess board({"--config", config.path(), "--lines", "1"});
  ASSERT_TRUE(board.started()) << board.Output();
  const std::string attacker = "127.0.66.1";
  {
    Caller c(board.port(), attacker);
    ASSERT_TRUE(UpToThePassword(c, "Somebody"));
    c.Line("wrong");
    ASSERT_TRUE(c.Expect("Unknown name or wrong password."));
    ASSERT_TRUE(c.Expect("NEW to sign up: "));
    c.Line("Somebody else");
    ASSERT_TRUE(c.Expect("Password: "));
    c.Line("wrong");
    EXPECT_TRUE(c.Expect("Too many failed log-ons from your address: it is locked for 15 minutes."))
        << c.pending();
    EXPECT_TRUE(c.WaitClosed());
  }
  // The address is refused at the door (the one line stays free for others).
  Caller again(board.port(), attacker);
  EXPECT_TRUE(again.Expect("Too many failed log-ons from your address")) << again.pending();
  EXPECT_TRUE(again.WaitClosed());
  auto other = testsupport::CallerOnALine(board.port());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(board.Output().find("Address 127.0.66.1 locked for 15 minutes"), std::string::npos) << board.Output();
}

TEST(Guard, ConnectionsFromOneAddressAreLimitedAtOnceAndPerMinute) {
  ConfigFile config("connections_per_address = 2\nnew_connections_per_minute = 3\n");
  BoardProcess board({"--config", config.path(), "--lines", "3"});
  ASSERT_TRUE(board.started()) << board.Output();
  const std::string home = "127.0.77.1";
  auto first = std::make_unique<Caller>(board.port(), home);
  Caller second(board.port(), home);
  ASSERT_TRUE(first->Expect("ANSI colour?"));
  ASSERT_TRUE(second.Expect("ANSI colour?"));
  {
    Caller third(board.port(), home);
    EXPECT_TRUE(third.Expect("Too many connections from your address. Please call again later."))
        << third.pending();
    EXPECT_TRUE(third.WaitClosed());
  }
  // The third line was not taken: another address gets it.
  Caller neighbour(board.port());
  EXPECT_TRUE(neighbour.Expect("ANSI colour?")) << neighbour.pending();
  // One of the two hangs up; a third connection within the minute is one
  // too many all the same (the refused one did not count).
  first.reset();
  bool refused_for_rate = false;
  for (int attempt = 0; attempt < 100 && !refused_for_rate; ++attempt) {
    Caller c(board.port(), home);
    const int seen = c.ExpectAny({"ANSI colour?", "Too many connections"});
    ASSERT_GE(seen, 0);
    if (seen == 1) {
      // Still counted as open (the hang-up not seen yet) or over the rate.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Admitted as the third of the minute; the fourth is over the rate.
    c.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Caller fourth(board.port(), home);
    refused_for_rate = fourth.Expect("Too many connections from your address.");
  }
  EXPECT_TRUE(refused_for_rate);
}

TEST(Guard, ConnectionsThatCloseAtOnceLeaveTheLinesFree) {
  BoardProcess board({"--lines", "4"});
  ASSERT_TRUE(board.started()) << board.Output();
  for (int wave = 0; wave < 3; ++wave) {
    std::vector<std::unique_ptr<Caller>> burst;
    for (int i = 0; i < 16; ++i) burst.push_back(std::make_unique<Caller>(board.port()));
    burst.clear();  // every one of them hangs up at once
  }
  // Every line comes free again: four callers are served at the same time.
  std::vector<std::unique_ptr<Caller>> four;
  for (int i = 0; i < 4; ++i) {
    four.push_back(testsupport::CallerOnALine(board.port()));
    ASSERT_NE(four.back(), nullptr) << "caller " << i;
  }
}

TEST(Guard, OneAccountIsOnOneLineUnlessTheSysopAllowsMore) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller first(board.port());
  ASSERT_TRUE(first.SignUp("Twice", "password")) << first.pending();
  Caller second(board.port());
  ASSERT_TRUE(UpToThePassword(second, "Twice"));
  second.Line("password");
  EXPECT_TRUE(second.Expect("You are already on line 1.")) << second.pending();
  EXPECT_TRUE(second.WaitClosed());
  // Once the first call is over the account logs on anywhere.
  first.Line("g");
  ASSERT_TRUE(first.WaitClosed());
  Caller third(board.port());
  EXPECT_TRUE(third.LogOn("Twice", "password")) << third.pending();
}

TEST(Guard, TwoCallsOfOneAccountBothCountTheirMinutes) {
  ConfigFile config("same_account_on_two_lines = yes\n");
  // The board's clock runs 100 times faster: a minute passes in 0.6 s.
  BoardProcess board({"--config", config.path(), "--clock-scale", "100"});
  ASSERT_TRUE(board.started()) << board.Output();
  Caller a(board.port());
  ASSERT_TRUE(a.SignUp("Shared", "password")) << a.pending();
  Caller b(board.port());
  ASSERT_TRUE(b.LogOn("Shared", "password")) << b.pending();
  // Each call runs a whole minute (the report counts the minute begun: 2),
  // so each counts at least 2 minutes at log-off.
  for (Caller* c : {&a, &b}) {
    bool a_minute_passed = false;
    for (int i = 0; i < 400 && !a_minute_passed; ++i) {
      c->Line("t");
      const int seen = c->ExpectAny({"Minutes Online: 1\r\n  Time Left", "\n  Time Left"});
      ASSERT_GE(seen, 0) << c->pending();
      a_minute_passed = seen == 1;
      if (!a_minute_passed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(a_minute_passed);
  }
  a.Line("g");
  ASSERT_TRUE(a.WaitClosed());
  b.Line("g");
  ASSERT_TRUE(b.WaitClosed());
  EXPECT_EQ(board.Stop(), 0);
  EXPECT_EQ(testsupport::WaitChild(
                testsupport::SpawnChild("check_day_minutes_at_least", {board.data_dir(), "Shared", "4"})),
            0);
}

// VmRSS of a process, in kB.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

TEST(Guard, ACallerWhoFloodsTheBoardIsHeldBackNotBuffered) {
  BoardProcess board;
  ASSERT_TRUE(board.started()) << board.Output();
  Caller c(board.port());
  ASSERT_TRUE(c.Expect("ANSI colour?"));
  const long before = ResidentKb(board.pid());
  ASSERT_GT(before, 0);
  // 8 MB without a line end at a prompt that takes 3 characters, sent as
  // fast as the board takes it: what it cannot read at once waits in the
  // sockets (flow control), not in the board's memory.
  const std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  while (sent < 8u * 1024 * 1024) {
    const size_t n = c.SendSome(chunk);
    if (n == 0) break;  // the board has stopped taking it for now
    sent += n;
  }
  const long after = ResidentKb(board.pid());
  EXPECT_LT(after - before, 16 * 1024) << "kB before " << before << ", after " << after << ", sent " << sent;
  // The caller can still hang up and the line comes free.
  c.Close();
  EXPECT_NE(testsupport::CallerOnALine(board.port()), nullptr);
}

}  // namespace
