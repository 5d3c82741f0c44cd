// Keeps a thread that is woken by another on the waker's CPU. Waking a
// thread that sleeps on another CPU costs an interrupt to that CPU, and on a
// virtual machine whose other CPU is idle that is far dearer than the work
// the wake-up brings (a key and its echo). A thread that follows its waker
// runs there as soon as the waker sleeps again. It follows until it is let
// go; a process started from it gets the process's own CPUs back
// (RestoreProcessCpus, between fork and exec).
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <atomic>

namespace platform {

class CpuFollower {
 public:
  // The thread (gettid) that follows from now on; 0 lets it go. The thread
  // must be let go before it ends.
  void SetFollower(pid_t tid);
  // Moves the follower to the calling thread's CPU when it is elsewhere.
  // Called from one waking thread at a time.
  void BringToMyCpu();

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<int> cpu_{-1};  // where the follower was last sent
};

// Lets the calling thread use the process's CPUs while it lives and puts its
// own back afterwards: a program spawned meanwhile inherits the spawning
// thread's CPUs and must not be held to the one a following thread is on.
class ProcessCpusForSpawn {
 public:
  ProcessCpusForSpawn();
  ~ProcessCpusForSpawn();
  ProcessCpusForSpawn(const ProcessCpusForSpawn&) = delete;
  ProcessCpusForSpawn& operator=(const ProcessCpusForSpawn&) = delete;

 private:
  cpu_set_t own_;
  bool put_back_ = false;
};

// Gives the calling thread the CPUs the process started with. Only a system
// call: safe in a child between fork and exec.
void RestoreProcessCpus();

}  // namespace platform
