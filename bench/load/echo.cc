// Echo: every line has a caller at the main menu, and all of them type at
// once: a printable key, timed until its echo comes back, then a backspace
// to erase it. The same client code is timed against a plain epoll echo
// server in the same run.
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "bench/load/phases.h"

namespace load {
namespace {

// Threads that wait for each other: every one arrives, then all go on.
class Gate {
 public:
  explicit Gate(int count) : count_(count) {}
  // Arrives and waits for the rest, reading (and dropping) what `c` gets
  // meanwhile so that no notice is left for the timed keys.
  void ArriveAndWait(TelnetClient* c) {
    arrived_++;
    while (arrived_.load() < count_) {
      if (c && c->connected()) {
        c->ReadSome(20);
        c->ClearText();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

 private:
  const int count_;
  std::atomic<int> arrived_{0};
};

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char ch : text.substr(0, 80)) {
    if (ch >= 32 && ch < 127) {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    }
  }
  return out;
}

// Reads until `key` has come; false on time-out or hang-up. `first` tells
// whether it came before anything else.
bool AwaitEcho(TelnetClient& c, const std::string& key, int timeout_ms, bool* first) {
  const Clock::time_point start = Clock::now();
  size_t at;
  while ((at = c.text().find(key)) == std::string::npos) {
    if (MillisecondsSince(start) > timeout_ms || !c.ReadSome(20)) return false;
  }
  *first = at == 0;
  return true;
}

// Types `samples` keys, each erased again; the echo times go to `tally`.
// The keys are symbols that no notice or prompt of the board contains.
void TypeKeys(TelnetClient& c, int samples, int gap_ms, int timeout_ms, int seed, Tally& tally,
              const std::string& series) {
  static constexpr char kKeys[] = "~^`|{}";
  for (int s = 0; s < samples; ++s) {
    const std::string key(1, kKeys[(seed + s) % (sizeof kKeys - 1)]);
    c.ClearText();
    const Clock::time_point sent = Clock::now();
    bool first = true;
    if (!c.Send(key) || !AwaitEcho(c, key, timeout_ms, &first)) {
      tally.Add(series + " lost");
      return;
    }
    tally.Sample(series, MillisecondsSince(sent));
    if (!first && tally.Count(series + " other output") < 3) {
      std::fprintf(stderr, "  %s: before the echo of '%s' came \"%s\"\n", series.c_str(), key.c_str(),
                   Printable(c.text()).c_str());
    }
    if (!first) tally.Add(series + " other output");
    c.ClearText();
    if (!c.Send("\b") || !c.Expect("\b \b", timeout_ms)) {
      tally.Add(series + " lost");
      return;
    }
    if (gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
}

// `callers` threads: each connects with `reach` (false: not there), waits
// for all, lets the line settle, types, and then `leave`s.
void TypeAtOnce(const Options& o, int callers, Tally& tally, const std::string& series,
                const std::function<bool(int, TelnetClient&, Dialog&)>& reach,
                const std::function<void(int, TelnetClient&, Dialog&)>& leave) {
  Gate arrived(callers), settled(callers), typed(callers);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(int64_t{o.ramp_ms} * i / callers));
      TelnetClient c;
      Dialog d(c, o.timeout_ms);
      const bool there = reach(i, c, d);
      if (!there) c.Close();
      arrived.ArriveAndWait(&c);
      if (there) c.DrainQuiet(300, 3000);
      settled.ArriveAndWait(nullptr);
      if (there) TypeKeys(c, o.echo_samples, o.echo_gap_ms, o.timeout_ms, i, tally, series);
      // Nobody leaves while others type: a log-off notice would come between keys.
      typed.ArriveAndWait(there ? &c : nullptr);
      if (there) leave(i, c, d);
    });
  }
  for (auto& t : threads) t.join();
}

void ReportSeries(const char* name, const Tally& tally, const std::string& series) {
  const std::vector<double> v = tally.Samples(series);
  Figure(name, "p50 %.3f ms, p99 %.3f ms (%zu keys, %ld callers lost, %ld with other output)", Percentile(v, 50),
         Percentile(v, 99), v.size(), tally.Count(series + " lost"), tally.Count(series + " other output"));
}

}  // namespace

void RunEcho(Context& ctx) {
  const Options& o = ctx.options;
  const int callers = std::min(o.lines, ctx.accounts.size());
  PrintBoardUse("echo", "before", ctx.board);
  Tally tally;

  TypeAtOnce(
      o, callers, tally, "plain",
      [&](int, TelnetClient& c, Dialog&) { return c.Connect(NextNormalAddress(), ctx.echo.port(), o.timeout_ms); },
      [](int, TelnetClient& c, Dialog&) { c.Close(); });

  Tally calls;
  TypeAtOnce(
      o, callers, tally, "board",
      [&](int i, TelnetClient&, Dialog& d) { return CallToMenu(ctx, d, i, calls); },
      [&](int i, TelnetClient&, Dialog& d) {
        if (!d.Goodbye()) NoteFailure(calls, d, AccountName("L", i));
      });

  ReportSeries("echo plain epoll server", tally, "plain");
  ReportSeries("echo board, every line typing", tally, "board");
  const std::vector<double> plain = tally.Samples("plain"), board = tally.Samples("board");
  const double plain50 = Percentile(plain, 50), plain99 = Percentile(plain, 99);
  if (plain50 > 0 && plain99 > 0) {
    Figure("echo board / plain p50", "%.2f x", Percentile(board, 50) / plain50);
    Figure("echo board / plain p99 (goal <= 5 x)", "%.2f x", Percentile(board, 99) / plain99);
  }
  Figure("echo callers that did not reach the menu", "%ld (refused %ld times)", calls.Count("failed"),
         calls.Count("refused"));
  PrintFailures("echo", calls);
  PrintBoardUse("echo", "after", ctx.board);
}

}  // namespace load
