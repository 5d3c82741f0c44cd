// Clean-up: the door semaphore is cleared whenever the shell ends (normal
// end, every failure, exit() from anywhere, SIGTERM, SIGINT, SIGHUP and
// every other signal that would end it), and the line's MoreEnabled is put
// back.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "line_words.h"
#include "pipedoor/door.h"
#include "platform/syssem.h"

namespace pipedoor {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR};

platform::SystemSem g_door_sem;
std::atomic<bool> g_cleaned{false};
volatile sig_atomic_t g_terminate = 0;

LineBlock* g_block = nullptr;
std::optional<int16_t> g_saved_more;

void CleanUp() {
  if (g_cleaned.exchange(true)) return;
  fflush(nullptr);
  if (g_door_sem.is_open()) {
    g_door_sem.Clear();
    DismissGuardian();
    g_door_sem.Close();
  }
}

// The main thread notices the request and ends the shell; the child's
// group goes at once.
void OnTerminate(int) {
  g_terminate = 1;
  KillChildGroup();
}

}  // namespace

std::span<const int> EndingSignals() { return kEndingSignals; }

void InstallCleanup() {
  std::atexit(CleanUp);
  std::at_quick_exit(CleanUp);
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a wait in the main thread returns
  for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Whatever the starter left behind: ended children must stay waitable
  // (not reaped by an ignored SIGCHLD) and the termination signals must
  // reach us.
  signal(SIGCHLD, SIG_DFL);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  for (int sig : kEndingSignals) sigaddset(&wanted, sig);
  sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
}

uint16_t OpenDoorSem(std::string_view name) { return g_door_sem.Open(name); }

void SaveMoreEnabled(LineBlock* block) {
  g_block = block;
  g_saved_more = lineword::MoreEnabled::Load(block);
  GuardianNoteMoreEnabled(*g_saved_more);
}

bool TerminationRequested() { return g_terminate != 0; }

Sem32* DoorSemWord() { return g_door_sem.sem(); }

void EndProcess() {
  if (g_block != nullptr && g_saved_more) lineword::MoreEnabled::Store(g_block, *g_saved_more);
  // Pump threads may still run: end without running static destructors
  // under them. The clean-up routine runs here.
  std::quick_exit(1);
}

}  // namespace pipedoor
