// The runs of the load benchmark against one board: churn (calls coming and
// going, and how soon a dropped line is free), echo (keystroke echo with
// every line typing, beside a plain echo server), hostile (normal callers
// served while hostile clients attack), idle (the board's wake-ups with
// every line's caller sitting at the menu).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "bench/load/board_process.h"
#include "bench/load/dialog.h"
#include "bench/load/echo_server.h"
#include "bench/load/report.h"

namespace load {

struct Options {
  std::string bbshost;                // the board program
  std::string run = "all";            // churn, echo, hostile, idle or all
  int lines = 99;
  int timeout_ms = 20000;             // per dialog step
  int churn_waves = 3;                // waves after the sign-up wave
  int wave_size = 0;                  // callers per wave; 0: one per line
  int ramp_ms = 1000;                 // a wave's callers arrive spread over this
  int echo_samples = 100;             // keys per line
  int echo_gap_ms = 5;                // pause between a caller's keys
  int hostile_seconds = 40;
  int hostile_normals = 12;           // normal callers during the attack
  int silent_connections = 4;
  int hog_connections = 150;          // a caller wanting more lines than exist
  int flood_kbps = 1024;              // each flooding client's pace
  int idle_seconds = 60;              // idle: the window wake-ups are counted over
  std::vector<std::string> settings;  // extra bbs.conf lines
};

// The normal accounts L0000.. and whether each exists yet; each index is
// used by one thread at a time.
class Accounts {
 public:
  explicit Accounts(int count) : made_(static_cast<size_t>(count)) {}
  bool made(int i) const { return made_[static_cast<size_t>(i)].load(); }
  void set_made(int i) { made_[static_cast<size_t>(i)] = true; }
  int size() const { return static_cast<int>(made_.size()); }
  bool message_written = false;

 private:
  std::vector<std::atomic<bool>> made_;
};

struct Context {
  const Options& options;
  BoardProcess& board;
  Accounts& accounts;
  EchoServer& echo;
};

// Calls from a fresh normal address until a line answers (busy answers are
// retried after a pause, and counted in `tally` as "refused").
Arrival ArriveOnALine(Context& ctx, Dialog& d, Tally* tally);
// Reaches the main menu as normal account `index`: signs it up the first
// time, logs it on after. Busy answers are retried (counted in `tally` as
// "refused"); failures are counted as "fail:STEP".
bool CallToMenu(Context& ctx, Dialog& d, int index, Tally& tally);
// Counts a failed dialog and prints its first few.
void NoteFailure(Tally& tally, const Dialog& d, const std::string& who);
void PrintFailures(const char* run, const Tally& tally);
void PrintBoardUse(const char* run, const char* when, const BoardProcess& board);

void RunChurn(Context& ctx);
void RunEcho(Context& ctx);
void RunHostile(Context& ctx);
void RunIdle(Context& ctx);

}  // namespace load
