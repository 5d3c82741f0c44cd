// The installation a benchmark program works on: created once per process,
// in a shared-memory namespace of its own.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/installation.h"

namespace bench {

inline host::Installation& BenchInstallation(int number, int lines = 2) {
  static host::Installation inst;
  if (!inst.is_open()) {
    setenv("BBS_SHM_NAMESPACE", ("bbsbench" + std::to_string(getpid())).c_str(), 1);
    host::InstallationOptions o;
    o.lines = lines;
    host::Installation::RemoveNames(number);
    inst.Create(number, o);
  }
  return inst;
}

}  // namespace bench
