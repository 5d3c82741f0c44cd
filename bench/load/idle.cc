// Idle: every line has a caller at the main menu and nobody types. The
// board should sleep: its threads' wake-ups per second (context switches of
// every thread, from /proc) are counted over a window longer than the
// board's regular wake period, beside the same count for the board with no
// caller at all, measured first.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/load/phases.h"

namespace load {
namespace {

// Voluntary and involuntary context switches of every thread of `pid`.
long ContextSwitches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  long total = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + e->d_name + "/status");
    std::string key;
    long value;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        status >> value;
        total += value;
      } else {
        status.ignore(1 << 16, '\n');
      }
    }
  }
  closedir(dir);
  return total;
}

double WakeUpsPerSecond(pid_t pid, int seconds) {
  const long before = ContextSwitches(pid);
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return static_cast<double>(ContextSwitches(pid) - before) / SecondsSince(start);
}

}  // namespace

void RunIdle(Context& ctx) {
  const Options& o = ctx.options;
  PrintBoardUse("idle", "before", ctx.board);
  const double empty = WakeUpsPerSecond(ctx.board.pid(), 5);
  Figure("idle board, no caller", "%.1f wake-ups/s", empty);

  const int callers = std::min(o.lines, ctx.accounts.size());
  std::vector<std::unique_ptr<TelnetClient>> clients;
  std::vector<std::unique_ptr<Dialog>> dialogs;
  Tally calls;
  int at_menu = 0;
  for (int i = 0; i < callers; ++i) {
    clients.push_back(std::make_unique<TelnetClient>());
    dialogs.push_back(std::make_unique<Dialog>(*clients.back(), o.timeout_ms));
    if (CallToMenu(ctx, *dialogs.back(), i, calls)) ++at_menu;
  }
  for (auto& c : clients) c->DrainQuiet(200, 2000);
  const double busy = WakeUpsPerSecond(ctx.board.pid(), o.idle_seconds);
  Figure("idle board, every line's caller at the menu (goal < 10)", "%.1f wake-ups/s over %d s (%d callers)", busy,
         o.idle_seconds, at_menu);
  for (size_t i = 0; i < dialogs.size(); ++i) {
    if (!dialogs[i]->Goodbye()) NoteFailure(calls, *dialogs[i], AccountName("L", static_cast<int>(i)));
  }
  PrintFailures("idle", calls);
  PrintBoardUse("idle", "after", ctx.board);
}

}  // namespace load
