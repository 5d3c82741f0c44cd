// Input path cost: a producer posting bytes into a line's ring and a reader
// taking them with SERREADC, on one thread and across threads, beside a
// mutex-and-condition-variable queue doing the same job as the reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "bench_installation.h"
#include "ratio_reporter.h"
#include "installation/installation.h"
#include "linesvc.h"

namespace {

// Times handing one byte through a line's ring, read back with SERREADC, against a
// mutex-and-condition-variable deque: first on one thread, then bounced between the main thread
// and a peer thread. All ring benchmarks share the installation from Inst(), created on its first
// call; main passes RunAndCompare pairs of names so that each ring figure is set beside its
// reference.
constexpr int kInst = 97;

install::Installation& Inst() { return bench::BenchInstallation(kInst); }

void BM_SerialRingSameThread(benchmark::State& state) {
  install::Installation& inst = Inst();
  const uint8_t byte = 'a';
  for (auto _ : state) {
    inst.PutSerial(1, {&byte, 1});
    benchmark::DoNotOptimize(SERREADC(inst.Block(1)));
  }
}
BENCHMARK(BM_SerialRingSameThread);

void BM_ReferenceQueueSameThread(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  std::deque<uint16_t> q;
  for (auto _ : state) {
    {
      std::lock_guard l(m);
      q.push_back('a');
    }
    // No thread waits here, so the notify adds only its own cost and the wait returns at once,
    // matching the ring's post-then-read on one thread.
    cv.notify_one();
    std::unique_lock l(m);
    cv.wait(l, [&] { return !q.empty(); });
    benchmark::DoNotOptimize(q.front());
    q.pop_front();
  }
}
BENCHMARK(BM_ReferenceQueueSameThread);

// One byte handed to a blocked reader thread and one handed back per round.
void BM_SerialRingPingPong(benchmark::State& state) {
  install::Installation& inst = Inst();
  const uint8_t byte = 'p';
  std::thread peer([&] {
    for (;;) {
      int16_t c = SERREADC(inst.Block(1));
      if (c == 'q') return;
      uint8_t back = static_cast<uint8_t>(c);
      inst.PutLocal(0, {&back, 1});
    }
  });
  for (auto _ : state) {
    inst.PutSerial(1, {&byte, 1});
    benchmark::DoNotOptimize(SERREADC(inst.Block(0)));
  }
  const uint8_t quit = 'q';
  inst.PutSerial(1, {&quit, 1});
  peer.join();
}
BENCHMARK(BM_SerialRingPingPong)->UseRealTime();

void BM_ReferenceQueuePingPong(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  std::deque<int> to_peer, to_main;
  auto pop = [&](std::deque<int>& q) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return !q.empty(); });
    int v = q.front();
    q.pop_front();
    return v;
  };
  auto push = [&](std::deque<int>& q, int v) {
    {
      std::lock_guard l(m);
      q.push_back(v);
    }
    // Both threads wait on this one condition variable, each for its own deque, so notify_all
    // wakes whichever is waiting and the predicate sends the other back to sleep.
    cv.notify_all();
  };
  std::thread peer([&] {
    for (;;) {
      int c = pop(to_peer);
      if (c == 'q') return;
      push(to_main, c);
    }
  });
  for (auto _ : state) {
    push(to_peer, 'p');
    benchmark::DoNotOptimize(pop(to_main));
  }
  push(to_peer, 'q');
  peer.join();
}
BENCHMARK(BM_ReferenceQueuePingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(
      argc, argv,
      {{"BM_SerialRingSameThread", "BM_ReferenceQueueSameThread"},
       {"BM_SerialRingPingPong/real_time", "BM_ReferenceQueuePingPong/real_time"}});
}
