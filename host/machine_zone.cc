/*
 * Points TZ at the machine's zone file, only when TZ is unset and the file is readable.
 */
#include "host/machine_zone.h"

#include <unistd.h>

#include <cstdlib>

namespace host {

void UseTheMachinesZoneWhenUnset() {
  static constexpr char kMachineZone[] = "/etc/localtime";
  if (getenv("TZ") != nullptr || access(kMachineZone, R_OK) != 0) return;
  setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace host
