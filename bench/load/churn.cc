// Churn: waves of callers that sign up (the first wave) or log on, look at
// who is on, their time and the first message, and say goodbye; then, with
// every line taken, one caller drops the connection and a newcomer keeps
// calling until it gets the line.
#include <atomic>
#include <thread>

#include "bench/load/phases.h"

namespace load {
namespace {

constexpr int kDropLimitMs = 30000;

// The message every caller reads, written once by a caller of its own.
bool WriteTheMessage(Context& ctx, Tally& tally) {
  if (ctx.accounts.message_written) return true;
  TelnetClient c;
  Dialog d(c, ctx.options.timeout_ms);
  const bool ok = ArriveOnALine(ctx, d, &tally) == Arrival::kLine && d.AnswerTerminal() &&
                  d.SignUp("W0000 writer") &&
                  d.WriteMessage("Welcome", "A message for every caller of the load run.") && d.Goodbye();
  if (!ok) NoteFailure(tally, d, "the message writer");
  ctx.accounts.message_written = ok;
  return ok;
}

bool MenuCommands(Dialog& d) { return d.Who() && d.Time() && d.ReadFirstMessage(); }

// One wave of `size` callers at once; true when every call was served.
// With `hold`, callers stay at the menu until `release` is set, and
// `at_menu` counts them there.
struct Hold {
  std::atomic<int> at_menu{0};
  std::atomic<bool> release{false};
  std::atomic<bool> drop{false};                 // caller 0 hangs up
  std::atomic<Clock::rep> dropped_at{0};         // when it did
};

void Wave(Context& ctx, int size, Tally& tally, Hold* hold) {
  std::vector<std::thread> threads;
  std::vector<TelnetClient> clients(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    threads.emplace_back([&ctx, &tally, &clients, hold, i, size] {
      // The wave's callers arrive spread over the ramp, not all in one instant.
      std::this_thread::sleep_for(std::chrono::milliseconds(int64_t{ctx.options.ramp_ms} * i / size));
      TelnetClient& c = clients[static_cast<size_t>(i)];
      Dialog d(c, ctx.options.timeout_ms);
      bool ok = CallToMenu(ctx, d, i, tally);  // counts its own failures
      if (ok && !MenuCommands(d)) {
        NoteFailure(tally, d, AccountName("L", i));
        ok = false;
      }
      if (hold) {
        hold->at_menu++;
        while (ok && !hold->release.load()) {
          if (i == 0 && hold->drop.load()) {
            c.Close();  // a hang-up without goodbye
            hold->dropped_at = Clock::now().time_since_epoch().count();
            return;
          }
          c.ReadSome(20);
          c.ClearText();
        }
      }
      if (!ok) return;
      if (!d.Goodbye()) {
        NoteFailure(tally, d, AccountName("L", i));
        return;
      }
      tally.Add("served");
    });
  }
  for (auto& t : threads) t.join();
}

// With every line taken, drops one caller and times a newcomer who keeps
// calling until a line answers.
void DropAndTakeOver(Context& ctx, Hold& hold) {
  TelnetClient probe;
  Dialog p(probe, ctx.options.timeout_ms);
  const Arrival before = p.Arrive(NextNormalAddress(), ctx.board.port());
  probe.Close();
  Figure("churn all lines taken: a newcomer gets", "%s", ArrivalName(before));
  if (before != Arrival::kBusy) return;

  hold.drop = true;
  while (hold.dropped_at.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const Clock::time_point dropped{Clock::duration(hold.dropped_at.load())};
  int attempts = 0;
  Arrival a = Arrival::kBusy;
  while (MillisecondsSince(dropped) < kDropLimitMs) {
    TelnetClient c;
    Dialog d(c, ctx.options.timeout_ms);
    ++attempts;
    a = d.Arrive(NextNormalAddress(), ctx.board.port());
    if (a == Arrival::kLine || (a != Arrival::kBusy && a != Arrival::kTooMany)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double ms = MillisecondsSince(dropped);
  if (a == Arrival::kLine) {
    Figure("churn drop to line taken (goal < 1000 ms)", "%.0f ms (%d calls)", ms, attempts);
  } else {
    Figure("churn drop to line taken (goal < 1000 ms)", "no line after %.0f ms (%d calls, last: %s)", ms,
           attempts, ArrivalName(a));
  }
}

// Every line's caller connecting in the same instant: how soon each is
// greeted with the first question.
void Burst(Context& ctx) {
  const int size = ctx.options.lines;
  constexpr int kWaitMs = 5000;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Tally tally;
  const long overflows = LoopbackCounter("ListenOverflows");
  std::vector<std::thread> threads;
  for (int i = 0; i < size; ++i) {
    threads.emplace_back([&] {
      const std::string source = NextNormalAddress();
      ready++;
      while (!go.load()) std::this_thread::yield();
      TelnetClient c;
      Dialog d(c, kWaitMs);
      const Clock::time_point start = Clock::now();
      const Arrival a = d.Arrive(source, ctx.board.port());
      if (a == Arrival::kLine) {
        tally.Sample("greeted", SecondsSince(start));
      } else {
        tally.Add(ArrivalName(a));
      }
    });
  }
  while (ready.load() < size) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  const std::vector<double> greeted = tally.Samples("greeted");
  Figure("churn burst: callers connecting at once", "%d: %zu greeted (p50 %.3f s, p99 %.3f s), %ld not greeted in %d s, "
         "%ld busy; listen overflows %+ld",
         size, greeted.size(), Percentile(greeted, 50), Percentile(greeted, 99), tally.Count("timeout") + tally.Count("closed"),
         kWaitMs / 1000, tally.Count("busy"), LoopbackCounter("ListenOverflows") - overflows);
}

void ReportWaves(const char* name, const Tally& tally, int calls, double seconds) {
  Figure(name, "%.1f calls/s (%ld served of %d in %.1f s, %ld refused, %ld failed)", tally.Count("served") / seconds,
         tally.Count("served"), calls, seconds, tally.Count("refused") + tally.Count("refused too many"),
         tally.Count("failed"));
}

}  // namespace

void RunChurn(Context& ctx) {
  const Options& o = ctx.options;
  const int size = o.wave_size > 0 ? std::min(o.wave_size, ctx.accounts.size()) : ctx.accounts.size();
  PrintBoardUse("churn", "before", ctx.board);
  Burst(ctx);
  // The burst's callers hung up at the first question; their lines come free.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Tally setup;
  if (!WriteTheMessage(ctx, setup)) Figure("churn message for the readers", "could not be written");

  Tally signups, logons;
  Clock::time_point start = Clock::now();
  int signup_calls = 0;
  if (!ctx.accounts.made(size - 1)) {
    Wave(ctx, size, signups, nullptr);
    signup_calls = size;
    ReportWaves("churn sign-up wave", signups, signup_calls, SecondsSince(start));
  }
  start = Clock::now();
  for (int w = 0; w < o.churn_waves; ++w) Wave(ctx, size, logons, nullptr);
  if (o.churn_waves > 0) ReportWaves("churn log-on waves", logons, o.churn_waves * size, SecondsSince(start));

  // Every line taken: the drop test, then the rest say goodbye.
  Tally held;
  Hold hold;
  std::thread wave([&] { Wave(ctx, o.lines, held, &hold); });
  while (hold.at_menu.load() < std::min(o.lines, ctx.accounts.size())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (held.Count("failed") == 0) {
    DropAndTakeOver(ctx, hold);
  } else {
    Figure("churn drop to line taken", "not measured: %ld callers did not reach the menu", held.Count("failed"));
  }
  hold.release = true;
  wave.join();

  Tally all;
  for (const Tally* t : {&setup, &signups, &logons, &held}) {
    for (const auto& [step, count] : t->CountsStartingWith("fail:")) all.Add("fail:" + step, static_cast<int>(count));
    all.Add("refused", static_cast<int>(t->Count("refused") + t->Count("refused too many")));
  }
  Figure("churn refusals while lines were free (goal 0)", "%ld", all.Count("refused"));
  PrintFailures("churn", all);
  Figure("churn failures in all (goal 0)", "%ld",
         setup.Count("failed") + signups.Count("failed") + logons.Count("failed") + held.Count("failed"));
  PrintBoardUse("churn", "after", ctx.board);
}

}  // namespace load
