// bbshost: the board's main program.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "host/board.h"
#include "host/config.h"
#include "host/file_import.h"
#include "host/machine_zone.h"
#include "host/options.h"
#include "host/settings.h"
#include "platform/clock.h"

namespace {

// --clock-scale: the board's clock runs faster than the wall clock from the
// moment of the start (for tests of the time rules).
std::atomic<int64_t> g_clock_origin{0};
std::atomic<double> g_clock_scale{1.0};

int32_t ScaledNow() {
  const int64_t real = time(nullptr);
  const int64_t origin = g_clock_origin.load();
  return static_cast<int32_t>(origin + static_cast<int64_t>((real - origin) * g_clock_scale.load()));
}

void RunClockFaster(double scale) {
  g_clock_origin = time(nullptr);
  g_clock_scale = scale;
  platform::SetTimeSource(ScaledNow);
}

// The directory this program lies in (the door shell and the shipped doors
// are built beside it).
std::string ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// The configuration file named on the command line, or bbs.conf in the
// data directory when there is one; then what was left open.
bool LoadSettings(const host::HostOptions& options, host::Settings* settings, std::string* error) {
  std::string path = options.config_file;
  if (path.empty() && std::filesystem::exists(options.data_dir + "/bbs.conf")) path = options.data_dir + "/bbs.conf";
  if (!path.empty()) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (!host::LoadConfig(ec ? path : absolute.string(), settings, error)) return false;
  }
  const std::string here = ProgramDir();
  if (settings->pipedoor.empty()) settings->pipedoor = here + "/pipedoor";
  settings->door_exec = here + "/door_exec";
  if (settings->web_files.empty()) settings->web_files = here + "/web";
  if (settings->doors.empty()) {
    settings->doors.push_back({'G', "Guess the number", here + "/guess_door", true, {}, host::DropFile::kNone});
    settings->doors.push_back({'B', "Bulletin", here + "/bulletin_door", false, {}, host::DropFile::kNone});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  host::UseTheMachinesZoneWhenUnset();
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
  if (!LoadSettings(options, &settings, &error)) {
    fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  if (options.import_area != 0) return host::ImportFiles(settings, options.data_dir, options.import_area, options.import_dir);
  if (options.clock_scale > 1.0) RunClockFaster(options.clock_scale);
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
  board.Run();
  // The signal thread ends before the board goes: when the board stopped
  // for another reason (Alt-Q), a signal of our own ends its wait, and the
  // request it then makes of the stopped board changes nothing.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  printf("The board has stopped.\n");
  return 0;
}
