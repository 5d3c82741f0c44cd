#include "platform/process.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

// /proc/PID/stat: "pid (comm) state ppid ...", start time the 22nd field.
// The command name may hold spaces and parentheses: fields are counted from
// the last ')'.
uint64_t ProcessStartTicks(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22; ++n) {  // field 3 is the state, right after the name
    if (!(fields >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

bool SameProcessRuns(int32_t pid, uint64_t start_ticks) {
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  if (start_ticks == 0) return true;
  const uint64_t now = ProcessStartTicks(pid);
  return now == 0 || now == start_ticks;  // unreadable: trust the pid
}

}  // namespace platform
