// Hostile: normal callers keep signing up and logging on while hostile
// clients attack from addresses of their own (127.0.66.N): random bytes, a
// NUL flood, telnet option storms, an endless subnegotiation, 1 MB lines,
// connections that never send, password guessing on a real account, and
// one address wanting more lines than the board has.
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "bench/load/phases.h"

namespace load {
namespace {

// The size of each flood piece. The 1 MB line is built from 256 of these (256 × 4096 = 1048576
// bytes).
constexpr int kChunk = 4096;
// The pause after a refused or unanswered connection, so a retrying attacker tries about five
// times a second at most.
constexpr int kRetryPauseMs = 200;
// The account signed up before the attack. The guessing thread aims at it, and VictimLogsOn tries
// it with the real password afterwards.
constexpr char kVictim[] = "V0000 victim";

// Passed by reference to every attack thread: the common stop flag, the options, the board's port
// and one Tally that all kinds write into under their own "KIND: " prefixes.
struct Attack {
  std::atomic<bool>& stop;
  const Options& options;
  int port;
  Tally& tally;
};

bool Stopped(const Attack& a) { return a.stop.load(); }

// How a hostile connection ended, counted as "KIND: FATE".
void Fate(Attack& a, const std::string& kind, const std::string& fate, Clock::time_point since) {
  // A lifetime is sampled only for "disconnected", so the p50 lifetime in ReportKind covers only
  // connections the board ended.
  a.tally.Add(kind + ": " + fate);
  if (fate == "disconnected") a.tally.Sample(kind + ": lifetime", SecondsSince(since));
}

// Connects from the kind's address; the board's first answer decides.
bool Reach(Attack& a, const std::string& kind, int address, TelnetClient& c) {
  // Hostile kinds use a fixed 5 s time-out, whatever the options' time-out is.
  Dialog d(c, 5000);
  const Arrival arrival = d.Arrive(HostileAddress(address), a.port);
  a.tally.Add(kind + ": connections");
  if (arrival == Arrival::kLine) return true;
  a.tally.Add(kind + ": " + (arrival == Arrival::kBusy      ? "refused busy"
                             : arrival == Arrival::kTooMany ? "refused too many"
                                                            : std::string("no answer (") + ArrivalName(arrival) + ")"));
  c.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
  return false;
}

// Sends what `next` makes, paced, until the board hangs up or the run ends.
void Flood(Attack& a, const std::string& kind, int address, bool answer_terminal,
           const std::function<std::string()>& next) {
  // Converts the rate to bytes per millisecond. For example, flood_kbps = 64 gives 64 × 1024 /
  // 1000 = 65.536 bytes/ms.
  const double bytes_per_ms = a.options.flood_kbps * 1024.0 / 1000.0;
  while (!Stopped(a)) {
    TelnetClient c;
    if (!Reach(a, kind, address, c)) continue;
    const Clock::time_point since = Clock::now();
    // Only kinds with answer_terminal get to the name prompt first. The others start flooding as
    // soon as the first question has come.
    if (answer_terminal && !Dialog(c, 5000).AnswerTerminal()) {
      Fate(a, kind, c.closed() ? "disconnected" : "stuck before the name", since);
      continue;
    }
    c.set_silent(!answer_terminal);
    double sent = 0;
    std::string pending;
    while (!Stopped(a) && !c.closed()) {
      // pending holds what is left of a chunk, so next() is called again only after the whole
      // previous chunk has gone out.
      if (pending.empty()) pending = next();
      const long n = c.SendSome(pending, 20);
      if (n < 0) break;
      pending.erase(0, static_cast<size_t>(n));
      sent += static_cast<double>(n);
      // Reads whatever has arrived without waiting and counts any "locked" notice. The text is
      // then cleared so it does not grow for the life of the connection.
      c.ReadSome(0);
      if (c.text().find("locked") != std::string::npos) a.tally.Add(kind + ": told locked");
      c.ClearText();
      // Pacing: for example, 65536 bytes sent at 65.536 bytes/ms should take 1000 ms. After 500 ms
      // the sender is 500 ms ahead, so it sleeps 500 ms.
      const double ahead_ms = sent / bytes_per_ms - MillisecondsSince(since);
      if (ahead_ms > 1) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ahead_ms * 1000)));
    }
    // The total is truncated to whole kB per connection before being added.
    a.tally.Add(kind + ": kB sent", static_cast<int>(sent / 1024));
    // The floor of 1 ms avoids a division by zero for a connection that ended at once.
    a.tally.Sample(kind + ": kB/s", sent / 1024 / std::max(0.001, SecondsSince(since)));
    Fate(a, kind, c.closed() ? "disconnected" : "open at the end", since);
  }
}

std::string RandomBytes(std::mt19937& rng) {
  std::string s(kChunk, '\0');
  for (char& ch : s) ch = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string OptionStorm(std::mt19937& rng) {
  // Builds triples of 0xFF, a command byte from 251 to 254 and a random option byte. A chunk stops
  // at the first size of at least kChunk, which is 4098 bytes (1366 triples).
  std::string s;
  while (s.size() < kChunk) s += {'\xFF', static_cast<char>(251 + rng() % 4), static_cast<char>(rng() & 0xFF)};
  return s;
}

// Connections from one address that only listen, never answering anything.
void Silent(Attack& a, const std::string& kind, int address) {
  std::vector<std::unique_ptr<TelnetClient>> open;
  std::vector<Clock::time_point> since;
  // Refused attempts still use up an index, so fewer than silent_connections may end up open.
  for (int i = 0; i < a.options.silent_connections && !Stopped(a); ++i) {
    auto c = std::make_unique<TelnetClient>();
    c->set_silent(true);
    if (!Reach(a, kind, address, *c)) continue;
    open.push_back(std::move(c));
    since.push_back(Clock::now());
  }
  // Marks connections already counted, so each disconnect is counted only once.
  std::vector<bool> gone(open.size(), false);
  while (!Stopped(a)) {
    for (size_t i = 0; i < open.size(); ++i) {
      if (gone[i]) continue;
      open[i]->ReadSome(0);
      open[i]->ClearText();
      if (open[i]->closed()) {
        gone[i] = true;
        Fate(a, kind, "disconnected", since[i]);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (size_t i = 0; i < open.size(); ++i) {
    if (!gone[i]) Fate(a, kind, "open at the end", since[i]);
  }
}

// Wrong passwords for a real account, one after another, over new
// connections as the board hangs up.
void GuessPasswords(Attack& a, const std::string& kind, int address) {
  // Kept across reconnections, so every guess sent differs: wrong-1, wrong-2 and so on.
  int guess = 0;
  while (!Stopped(a)) {
    TelnetClient c;
    if (!Reach(a, kind, address, c)) continue;
    const Clock::time_point since = Clock::now();
    Dialog d(c, 5000);
    if (!d.AnswerTerminal()) {
      Fate(a, kind, c.closed() ? "disconnected" : "stuck before the name", since);
      continue;
    }
    while (!Stopped(a) && !c.closed()) {
      c.Send(std::string(kVictim) + "\r");
      // A "locked" notice may come instead of the password prompt. Anything else within 20 s ends
      // this connection's loop.
      const int asked = c.ExpectAny({"Password: ", "locked"}, 20000);
      if (asked != 0) {
        if (asked == 1) a.tally.Add(kind + ": told locked");
        break;
      }
      c.Send("wrong-" + std::to_string(++guess) + "\r");
      const Clock::time_point sent = Clock::now();
      // Only index 0 (a plain wrong password) goes on to the next guess, and only after the name
      // prompt has come back. A lock notice, "Too many failed", or no answer ends the connection.
      const int answer = c.ExpectAny({"Unknown name or wrong password.", "locked", "Too many failed"}, 20000);
      if (answer < 0) break;
      a.tally.Add(kind + ": guesses");
      a.tally.Sample(kind + ": answer ms", MillisecondsSince(sent));
      if (answer == 1) a.tally.Add(kind + ": told locked");
      if (answer != 0) break;
      if (!c.Expect("NEW to sign up: ", 20000)) break;
    }
    // Once stopped, the thread does not wait, so the join is not held up. Otherwise the board has
    // 2 s to hang up before the connection's fate is decided.
    c.WaitClosed(Stopped(a) ? 0 : 2000);
    Fate(a, kind, c.closed() ? "disconnected" : "open at the end", since);
  }
}

// One address that wants more lines than there are: it keeps up to
// hog_connections connections open at the first question.
void HogLines(Attack& a, const std::string& kind, int address, std::atomic<bool>& started) {
  // It comes in the second half of the run, so that the first half shows
  // the other attacks alone.
  const auto start = Clock::now() + std::chrono::milliseconds(a.options.hostile_seconds * 500);
  while (!Stopped(a) && Clock::now() < start) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // From here on, NormalCaller files its calls under "with hog ". The start was set
  // hostile_seconds × 500 ms later, which is half the run.
  started = true;
  std::vector<std::unique_ptr<TelnetClient>> held;
  std::vector<Clock::time_point> since;
  int most = 0;
  while (!Stopped(a)) {
    // The index advances only when nothing was erased, so the entry that moves into slot i is
    // checked too. held and since are erased together to keep them aligned.
    for (size_t i = 0; i < held.size();) {
      held[i]->ReadSome(0);
      held[i]->ClearText();
      if (held[i]->closed()) {
        Fate(a, kind, "disconnected", since[i]);
        held.erase(held.begin() + static_cast<long>(i));
        since.erase(since.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    // Tops up to hog_connections. The first refusal ends the top-up for this round.
    while (!Stopped(a) && static_cast<int>(held.size()) < a.options.hog_connections) {
      auto c = std::make_unique<TelnetClient>();
      c->set_silent(true);
      Dialog d(*c, 5000);
      const Arrival arrival = d.Arrive(HostileAddress(address), a.port);
      a.tally.Add(kind + ": connections");
      if (arrival != Arrival::kLine) {
        a.tally.Add(kind + ": " + (arrival == Arrival::kBusy      ? "refused busy"
                                   : arrival == Arrival::kTooMany ? "refused too many"
                                                                  : "no answer"));
        break;  // tries again on its next round
      }
      held.push_back(std::move(c));
      since.push_back(Clock::now());
    }
    most = std::max(most, static_cast<int>(held.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
  }
  for (const auto& t : since) Fate(a, kind, "open at the end", t);
  // Added once at the end, so its count is the peak number of lines held at one time.
  a.tally.Add(kind + ": most lines held", most);
}

// A normal caller during the attack: a new account, then that account
// logging on again, and so on; each call is timed from its first
// connection to the main menu.
void NormalCaller(Context& ctx, std::atomic<bool>& stop, const std::atomic<bool>& hog, int number,
                  Tally& tally) {
  // Each caller has its own thousand account numbers. For caller 1, the first call signs up H1001
  // (account + 1) and account becomes 1001; the next call logs on as H1001, and the one after
  // signs up H1002.
  int account = number * 1000;
  bool made = false;
  while (!stop.load()) {
    TelnetClient c;
    Dialog d(c, ctx.options.timeout_ms);
    const Clock::time_point start = Clock::now();
    // The label is chosen when the call starts, so a call begun before the hog arrives counts in
    // the first half.
    const std::string half = hog.load() ? "with hog " : "";
    Arrival arrival;
    // Busy and too-many answers are retried within the same call, each time from a new address,
    // while the wait clock keeps running from the first connection.
    while ((arrival = d.Arrive(NextNormalAddress(), ctx.board.port())) == Arrival::kBusy ||
           arrival == Arrival::kTooMany) {
      tally.Add(half + (arrival == Arrival::kBusy ? "refused busy" : "refused too many"));
      if (stop.load()) {
        // Still without a line at the end: its wait so far counts.
        tally.Add(half + "still waiting");
        tally.Sample(half + "wait", SecondsSince(start));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
    const std::string name = AccountName("H", made ? account : account + 1);
    const bool at_menu =
        arrival == Arrival::kLine && d.AnswerTerminal() && (made ? d.LogOn(name) : d.SignUp(name));
    if (!at_menu) {
      // Failures are not counted once the run is stopping. A failed sign-up leaves made false, so
      // the next call tries the same name again.
      if (!stop.load()) NoteFailure(tally, d, name);
      continue;
    }
    tally.Sample(half + "wait", SecondsSince(start));
    // A successful sign-up makes the next call log on with that name. A log-on makes the next call
    // sign up the following number.
    if (!made) ++account;
    made = !made;
    if (d.Who() && d.Time() && d.Goodbye()) {
      tally.Add(half + "served");
    } else if (!stop.load()) {
      NoteFailure(tally, d, name);
    }
  }
}

bool SignUpVictim(Context& ctx) {
  TelnetClient c;
  Dialog d(c, ctx.options.timeout_ms);
  // ArriveOnALine retries while the board is busy. The null tally means those refusals are not
  // counted.
  return ArriveOnALine(ctx, d, nullptr) == Arrival::kLine && d.AnswerTerminal() &&
         d.SignUp(kVictim) && d.Goodbye();
}

// After the attack: can the owner of the guessed account log on?
const char* VictimLogsOn(Context& ctx) {
  TelnetClient c;
  Dialog d(c, ctx.options.timeout_ms);
  if (ArriveOnALine(ctx, d, nullptr) != Arrival::kLine) return "no line";
  if (!d.AnswerTerminal()) return "failed before the name";
  if (!c.Send(std::string(kVictim) + "\r")) return "connection lost";
  // If the password prompt does not come, the text already read shows whether a lock notice came
  // instead.
  if (c.ExpectAny({"Password: "}, ctx.options.timeout_ms) != 0) return c.text().find("locked") != std::string::npos ? "locked" : "no password prompt";
  c.Send(std::string(kAccountPassword) + "\r");
  // "[G]oodbye" is taken as the sign that the main menu was reached.
  switch (c.ExpectAny({"[G]oodbye", "locked", "wrong password"}, ctx.options.timeout_ms)) {
    case 0: return d.Goodbye() ? "logged on" : "logged on (goodbye failed)";
    case 1: return "locked";
    case 2: return "refused";
    default: return "no answer";
  }
}

void ReportKind(const Tally& t, const std::string& kind) {
  auto n = [&](const char* what) { return t.Count(kind + ": " + what); };
  const std::vector<double> life = t.Samples(kind + ": lifetime");
  const std::string name = "hostile " + kind;
  std::string extra;
  if (n("told locked") > 0) extra += ", told locked " + std::to_string(n("told locked"));
  if (n("kB sent") > 0) {
    extra += ", " + std::to_string(n("kB sent")) + " kB sent at " +
             std::to_string(static_cast<long>(Percentile(t.Samples(kind + ": kB/s"), 50))) + " kB/s (p50)";
  }
  if (n("most lines held") > 0) extra += ", most lines held " + std::to_string(n("most lines held"));
  // Left empty when no connection of this kind was ended by the board.
  char lifetime[48] = "";
  if (!life.empty()) snprintf(lifetime, sizeof lifetime, " (p50 after %.1f s)", Percentile(life, 50));
  Figure(name.c_str(), "%ld conns: %ld refused busy, %ld refused too many, %ld disconnected%s, %ld open at end%s",
         n("connections"), n("refused busy"), n("refused too many"), n("disconnected"), lifetime,
         n("open at the end"), extra.c_str());
}

}  // namespace

void RunHostile(Context& ctx) {
  const Options& o = ctx.options;
  PrintBoardUse("hostile", "before", ctx.board);
  if (!SignUpVictim(ctx)) Figure("hostile account to guess", "could not be made");
  std::atomic<bool> stop{false};
  Tally attack_tally, normal;
  // a refers to stop and attack_tally, which stay alive until every thread has been joined below.
  Attack a{stop, o, ctx.board.port(), attack_tally};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Fixed seeds make the random floods send the same bytes on every run.
    std::mt19937 rng(1);
    Flood(a, "random bytes", 1, false, [&] { return RandomBytes(rng); });
  });
  threads.emplace_back([&] { Flood(a, "NUL flood", 2, false, [] { return std::string(kChunk, '\0'); }); });
  threads.emplace_back([&] {
    std::mt19937 rng(3);
    Flood(a, "IAC WILL/DO storm", 3, false, [&] { return OptionStorm(rng); });
  });
  threads.emplace_back([&] {
    bool opened = false;
    Flood(a, "endless subnegotiation", 4, false, [&] {
      std::string s = opened ? "" : "\xFF\xFA\x18";  // IAC SB TERMINAL-TYPE, never ended
      opened = true;
      s.append(kChunk, 'x');
      return s;
    });
  });
  threads.emplace_back([&] {
    int sent = 0;
    // This is the only flood that answers the terminal questions first, so its long lines arrive
    // at the name prompt.
    Flood(a, "1 MB lines at the name", 5, true, [&] {
      // 256 chunks of 4 kB make a 1 MB line; then Enter.
      return ++sent % 257 == 0 ? std::string("\r") : std::string(kChunk, 'A');
    });
  });
  threads.emplace_back([&] { Silent(a, "silent connections", 6); });
  threads.emplace_back([&] { GuessPasswords(a, "password guessing", 7); });
  std::atomic<bool> hog{false};
  // Without a hog thread, hog stays false and all normal samples fall under one unprefixed half.
  if (o.hog_connections > 0) threads.emplace_back([&] { HogLines(a, "more callers than lines", 8, hog); });
  for (int i = 0; i < o.hostile_normals; ++i) {
    // Callers are numbered from 1, so the account ranges start at 1000 and never overlap.
    threads.emplace_back([&, i] { NormalCaller(ctx, stop, hog, i + 1, normal); });
  }
  std::this_thread::sleep_for(std::chrono::seconds(o.hostile_seconds));
  // The joins also wait for whatever blocking read each thread is in, for example up to 20 s in
  // password guessing.
  stop = true;
  for (auto& t : threads) t.join();

  // With a hog, the results are reported twice: unprefixed samples for the first half and "with
  // hog " samples for the second.
  const int halves = o.hog_connections > 0 ? 2 : 1;
  for (int h = 0; h < halves; ++h) {
    const std::string half = h == 0 ? "" : "with hog ";
    const std::string when = halves == 1 ? "" : h == 0 ? " (1st half)" : " (2nd half, line hog)";
    const std::vector<double> wait = normal.Samples(half + "wait");
    Figure(("hostile normal callers served" + when).c_str(), "%ld (refused %ld busy / %ld too many)",
           normal.Count(half + "served"), normal.Count(half + "refused busy"), normal.Count(half + "refused too many"));
    Figure(("hostile normal wait, connect to menu" + when).c_str(),
           "p50 %.2f s, p99 %.2f s (%zu calls; %ld still without a line at the end, counted with their wait so far)",
           Percentile(wait, 50), Percentile(wait, 99), wait.size(), normal.Count(half + "still waiting"));
  }
  Figure("hostile normal callers failed", "%ld (%d callers for %d s)", normal.Count("failed"), o.hostile_normals,
         o.hostile_seconds);
  PrintFailures("hostile normal", normal);
  for (const char* kind : {"random bytes", "NUL flood", "IAC WILL/DO storm", "endless subnegotiation",
                           "1 MB lines at the name", "silent connections", "password guessing",
                           "more callers than lines"}) {
    ReportKind(attack_tally, kind);
  }
  const std::vector<double> answers = attack_tally.Samples("password guessing: answer ms");
  if (!answers.empty()) {
    // Compares the p50 of the first k and the last k answer samples (k is at most 5), as Samples
    // returns them.
    const size_t k = std::min<size_t>(5, answers.size());
    const std::vector<double> first(answers.begin(), answers.begin() + static_cast<long>(k));
    const std::vector<double> last(answers.end() - static_cast<long>(k), answers.end());
    Figure("hostile password guesses", "%ld guesses; answer p50 %.0f ms for the first %zu, %.0f ms for the last %zu",
           attack_tally.Count("password guessing: guesses"), Percentile(first, 50), k, Percentile(last, 50), k);
  }
  // Tried only after every attack thread has stopped.
  Figure("hostile guessed account's owner afterwards", "%s", VictimLogsOn(ctx));
  PrintBoardUse("hostile", "after", ctx.board);
}

}  // namespace load
