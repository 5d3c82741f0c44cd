// The board under load, driven over loopback telnet by real callers: churn
// (calls served per second, refusals, failures, how soon a dropped line is
// free), keystroke echo with every line typing (beside a plain epoll echo
// server in the same run), normal callers served during hostile attacks, and
// the board's wake-ups with every line's caller idle.
// Prints one figure a line, with the board's memory and descriptors before
// and after each run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/load/phases.h"

namespace {

const char kUsage[] = R"(Usage: board_load [options]
  --run churn|echo|hostile|idle|all   which run (default all)
  --lines N              the board's caller lines (default 99)
  --waves N              churn: log-on waves after the sign-up wave (default 3)
  --wave-size N          churn: callers per wave (default: one per line)
  --ramp-ms N            churn: a wave's callers arrive over this time (default 1000)
  --echo-samples N       echo: keys typed per line (default 100)
  --echo-gap-ms N        echo: pause between a caller's keys (default 5)
  --hostile-seconds N    hostile: length of the attack (default 40)
  --idle-seconds N       idle: window the wake-ups are counted over (default 60)
  --hostile-normals N    hostile: normal callers meanwhile (default 12)
  --silent N             hostile: connections that never send (default 4)
  --hog N                hostile: connections wanted from one address (default 150, 0 none)
  --flood-kbps N         hostile: pace of each flooding client (default 1024)
  --timeout-ms N         time-out of each dialog step (default 20000)
  --setting NAME=VALUE   an extra bbs.conf line (repeatable)
  --bbshost PATH         the board program (default the one built beside this)
)";

bool ParseInt(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseArguments(int argc, char** argv, load::Options* o) {
  struct Number {
    const char* name;
    int* field;
    int low, high;
  };
  const Number numbers[] = {
      {"--lines", &o->lines, 1, 99},           {"--waves", &o->churn_waves, 0, 1000},
      {"--wave-size", &o->wave_size, 0, 99},   {"--ramp-ms", &o->ramp_ms, 0, 60000},   {"--echo-samples", &o->echo_samples, 1, 100000},
      {"--echo-gap-ms", &o->echo_gap_ms, 0, 10000}, {"--hostile-seconds", &o->hostile_seconds, 1, 3600},
      {"--idle-seconds", &o->idle_seconds, 5, 3600},
      {"--hostile-normals", &o->hostile_normals, 0, 90}, {"--silent", &o->silent_connections, 0, 1000},
      {"--hog", &o->hog_connections, 0, 1000}, {"--flood-kbps", &o->flood_kbps, 1, 1000000},
      {"--timeout-ms", &o->timeout_ms, 100, 600000},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    bool known = false;
    for (const Number& n : numbers) {
      if (arg != n.name) continue;
      if (!ParseInt(value, n.low, n.high, n.field)) return false;
      known = true;
    }
    if (known) continue;
    if (arg == "--run") {
      o->run = value;
      if (o->run != "churn" && o->run != "echo" && o->run != "hostile" && o->run != "idle" &&
          o->run != "all") return false;
    } else if (arg == "--setting") {
      std::string s = value;
      const size_t eq = s.find('=');
      if (eq == std::string::npos) return false;
      o->settings.push_back(s.substr(0, eq) + " = " + s.substr(eq + 1));
    } else if (arg == "--bbshost") {
      o->bbshost = value;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  load::Options options;
  options.bbshost = BBSHOST_PATH;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!ParseArguments(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool all = options.run == "all";
  // The echo server's process is forked before any thread starts.
  load::EchoServer echo;
  if ((all || options.run == "echo") && !echo.Start()) {
    std::fprintf(stderr, "board_load: the plain echo server did not start\n");
    return 1;
  }
  load::BoardProcess board;
  std::string error;
  if (!board.Start(options.bbshost, options.lines, options.settings, &error)) {
    std::fprintf(stderr, "board_load: %s\n", error.c_str());
    return 1;
  }
  std::printf("board_load: bbshost with %d lines on port %d, data in %s\n", options.lines, board.port(),
              board.data_dir().c_str());
  load::Accounts accounts(options.lines);
  load::Context ctx{options, board, accounts, echo};
  const load::ProcessUse at_start = load::UseOf(board.pid());
  const load::Clock::time_point start = load::Clock::now();
  if (all || options.run == "churn") load::RunChurn(ctx);
  if (all || options.run == "echo") load::RunEcho(ctx);
  // Idle comes before hostile: held-back floods keep their lines busy until
  // their time to log on is over.
  if (all || options.run == "idle") load::RunIdle(ctx);
  if (all || options.run == "hostile") load::RunHostile(ctx);
  // Whatever a run left on the board goes: a flooding caller who hung up
  // without reading is only seen to be gone when its call ends, at the
  // latest when its time to log on (30 s here) is over.
  const load::Clock::time_point idle = load::Clock::now();
  while (load::UseOf(board.pid()).fds > at_start.fds && load::SecondsSince(idle) < 40) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  load::Figure("all runs: descriptors back to the start's", "%s after %.1f s (%d at the start)",
               load::UseOf(board.pid()).fds > at_start.fds ? "NOT" : "yes", load::SecondsSince(idle), at_start.fds);
  load::PrintBoardUse("all runs", "idle after", board);
  load::Figure("board still running at the end", "%s", board.running() ? "yes" : "NO");
  load::Figure("board log: callers refused as busy", "%d", board.LogLinesWith("found every line busy"));
  load::Figure("total run time", "%.0f s", load::SecondsSince(start));
  const int status = board.Stop();
  load::Figure("board exit status after SIGTERM", "%d", status);
  return 0;
}
