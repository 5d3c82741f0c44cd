// Output path cost: SERWRITE of a coloured screenful on a watched line (the
// serial copy to a socket drained by a reader thread, the screen copy through
// the teletype, in the small interleaved pieces the sysop's watch needs), on
// an unwatched line (the serial copy alone, which leaves in one transfer),
// the teletype alone, and as the reference one plain write() of the same
// bytes to the same kind of socket.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_installation.h"
#include "ratio_reporter.h"
#include "installation/installation.h"
#include "linesvc.h"
#include "platform/screen.h"

namespace {

constexpr int kInst = 96;

install::Installation& Inst() { return bench::BenchInstallation(kInst); }

// 24 lines of 70 characters, each in two colours.
const std::string& Screenful() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; i < 24; ++i) {
      s += "\x1b[1;33m" + std::string(10, 'A' + i % 26) + "\x1b[0;36m" + std::string(60, 'a' + i % 26) + "\n\r";
    }
    return s;
  }();
  return text;
}

// A socketpair whose far end a thread keeps empty.
class DrainedSocket {
 public:
  DrainedSocket() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv_);
    reader_ = std::thread([this] {
      char buf[65536];
      while (read(sv_[1], buf, sizeof buf) > 0) {
      }
    });
  }
  ~DrainedSocket() {
    shutdown(sv_[0], SHUT_WR);
    reader_.join();
    close(sv_[0]);
    close(sv_[1]);
  }
  int fd() const { return sv_[0]; }

 private:
  int sv_[2] = {-1, -1};
  std::thread reader_;
};

void BM_SerWriteWatchedLine(benchmark::State& state) {
  install::Installation& inst = Inst();
  DrainedSocket socket;
  LineBlock* b = inst.Block(1);
  b->ComHandle = static_cast<uint16_t>(socket.fd());
  b->SysopWatch = 1;
  b->BaudRate = static_cast<int16_t>(state.range(0));
  inst.User(1)->UserColor = 1;
  for (auto _ : state) benchmark::DoNotOptimize(SERWRITE(Screenful().c_str(), b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Screenful().size()));
}
BENCHMARK(BM_SerWriteWatchedLine)->Arg(2400)->Arg(9600);

void BM_SerWriteUnwatchedLine(benchmark::State& state) {
  install::Installation& inst = Inst();
  DrainedSocket socket;
  LineBlock* b = inst.Block(1);
  b->ComHandle = static_cast<uint16_t>(socket.fd());
  b->SysopWatch = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SERWRITE(Screenful().c_str(), b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Screenful().size()));
}
BENCHMARK(BM_SerWriteUnwatchedLine);

void BM_TeletypeScreenful(benchmark::State& state) {
  platform::Screen screen(Inst().Screen());
  const auto* bytes = reinterpret_cast<const uint8_t*>(Screenful().data());
  for (auto _ : state) screen.WriteTeletype({bytes, Screenful().size()});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Screenful().size()));
}
BENCHMARK(BM_TeletypeScreenful);

void BM_ReferencePlainWrite(benchmark::State& state) {
  DrainedSocket socket;
  for (auto _ : state) benchmark::DoNotOptimize(write(socket.fd(), Screenful().data(), Screenful().size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Screenful().size()));
}
BENCHMARK(BM_ReferencePlainWrite);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv,
                              {{"BM_SerWriteWatchedLine/2400", "BM_ReferencePlainWrite"},
                               {"BM_SerWriteWatchedLine/9600", "BM_ReferencePlainWrite"},
                               {"BM_SerWriteUnwatchedLine", "BM_ReferencePlainWrite"},
                               {"BM_TeletypeScreenful", "BM_ReferencePlainWrite"}});
}
