// The installation a benchmark program works on: created once per process,
// in a shared-memory namespace of its own.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "installation/installation.h"

namespace bench {

inline install::Installation& BenchInstallation(int number, int lines = 2) {
  static install::Installation inst;
  if (!inst.is_open()) {
    setenv("BBS_SHM_NAMESPACE", ("bbsbench" + std::to_string(getpid())).c_str(), 1);
    install::InstallationOptions o;
    o.lines = lines;
    install::Installation::RemoveNames(number);
    inst.Create(number, o);
  }
  return inst;
}

}  // namespace bench
