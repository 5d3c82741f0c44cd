#include "platform/cpu_follower.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace platform {
namespace {

// The CPUs the process may use, as its main thread had them when the library
// was loaded (before any thread was made to follow another).
struct ProcessCpus {
  cpu_set_t set;
  bool known = false;
  ProcessCpus() {
    CPU_ZERO(&set);
    known = sched_getaffinity(0, sizeof set, &set) == 0;
  }
};

const ProcessCpus g_process_cpus;

}  // namespace

void CpuFollower::SetFollower(pid_t tid) {
  const pid_t before = tid_.exchange(tid);
  cpu_.store(-1);
  // A thread let go may use all of the process's CPUs again.
  if (tid == 0 && before != 0 && g_process_cpus.known)
    sched_setaffinity(before, sizeof g_process_cpus.set, &g_process_cpus.set);
}

void CpuFollower::BringToMyCpu() {
  const pid_t tid = tid_.load(std::memory_order_relaxed);
  if (tid == 0) return;
  const int cpu = sched_getcpu();
  if (cpu < 0 || cpu == cpu_.load(std::memory_order_relaxed)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(tid, sizeof one, &one) == 0) cpu_.store(cpu, std::memory_order_relaxed);
}

ProcessCpusForSpawn::ProcessCpusForSpawn() {
  CPU_ZERO(&own_);
  if (!g_process_cpus.known || sched_getaffinity(0, sizeof own_, &own_) != 0) return;
  if (CPU_EQUAL(&own_, &g_process_cpus.set)) return;
  put_back_ = sched_setaffinity(0, sizeof g_process_cpus.set, &g_process_cpus.set) == 0;
}

ProcessCpusForSpawn::~ProcessCpusForSpawn() {
  if (put_back_) sched_setaffinity(0, sizeof own_, &own_);
}

void RestoreProcessCpus() {
  if (g_process_cpus.known) syscall(SYS_sched_setaffinity, 0, sizeof g_process_cpus.set, &g_process_cpus.set);
}

}  // namespace platform
