// bbshost: the board's main program.
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "host/board.h"
#include "host/options.h"
#include "host/settings.h"

int main(int argc, char** argv) {
  host::HostOptions options;
  std::string error;
  if (!host::ParseOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "%s: %s\nTry %s --help\n", argv[0], error.c_str(), argv[0]);
    return 2;
  }
  if (options.help) {
    fputs(host::UsageText(argv[0]).c_str(), stdout);
    return 0;
  }
  // Signals are taken by one thread of their own, never in the middle of a
  // library call.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  host::Settings settings;
  host::Board board(options, settings);
  if (!board.Start(&error)) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    board.RequestStop();
  });
  signals.detach();
  board.Run();
  printf("The board has stopped.\n");
  return 0;
}
