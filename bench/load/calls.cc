// What the runs share: a normal caller reaching the menu, and reporting
// failures and the board's use of memory and descriptors.
#include <atomic>
#include <cstdio>
#include <thread>

#include "bench/load/phases.h"

namespace load {
namespace {

constexpr int kBusyRetries = 100;
constexpr int kBusyPauseMs = 100;
constexpr int kFailuresShown = 5;

std::atomic<int> failures_shown{0};

}  // namespace

Arrival ArriveOnALine(Context& ctx, Dialog& d, Tally* tally) {
  Arrival a = Arrival::kBusy;
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    a = d.Arrive(NextNormalAddress(), ctx.board.port());
    if (a != Arrival::kBusy && a != Arrival::kTooMany) break;
    if (tally) tally->Add(a == Arrival::kBusy ? "refused" : "refused too many");
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
  }
  return a;
}

bool CallToMenu(Context& ctx, Dialog& d, int index, Tally& tally) {
  const Arrival a = ArriveOnALine(ctx, d, &tally);
  const std::string name = AccountName("L", index);
  if (a != Arrival::kLine || !d.AnswerTerminal()) {
    NoteFailure(tally, d, name);
    return false;
  }
  const bool sign_up = !ctx.accounts.made(index);
  if (!(sign_up ? d.SignUp(name) : d.LogOn(name))) {
    NoteFailure(tally, d, name);
    return false;
  }
  if (sign_up) ctx.accounts.set_made(index);
  return true;
}

void NoteFailure(Tally& tally, const Dialog& d, const std::string& who) {
  tally.Add("failed");
  tally.Add("fail:" + d.failed_step());
  if (failures_shown.fetch_add(1) < kFailuresShown) {
    std::fprintf(stderr, "  failure: %s at \"%s\"; last read: \"%s\"\n", who.c_str(), d.failed_step().c_str(),
                 d.failure_context().c_str());
  }
}

void PrintFailures(const char* run, const Tally& tally) {
  for (const auto& [step, count] : tally.CountsStartingWith("fail:")) {
    const std::string name = std::string(run) + " failures at " + step;
    Figure(name.c_str(), "%ld", count);
  }
}

void PrintBoardUse(const char* run, const char* when, const BoardProcess& board) {
  // Lines are freed on the board's next tick after a call: the count is
  // taken once it has stayed the same for a second (at most 5 s).
  ProcessUse use = UseOf(board.pid());
  for (int same = 0, look = 0; same < 4 && look < 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const ProcessUse now = UseOf(board.pid());
    same = now.fds == use.fds ? same + 1 : 0;
    use = now;
  }
  const std::string name = std::string(run) + " board " + when;
  Figure(name.c_str(), "VmRSS %ld kB, %d open descriptors%s", use.rss_kb, use.fds,
         board.running() ? "" : " (THE BOARD IS NOT RUNNING)");
}

}  // namespace load
