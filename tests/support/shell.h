// Running shell commands from tests (tmux drives the terminal tests).
#pragma once

#include <string>

namespace testsupport {

// Runs `command` with /bin/sh; returns what it printed on standard output
// and, in *status, its wait status.
std::string Shell(const std::string& command, int* status = nullptr);

// True when tmux is on this machine.
bool HaveTmux();

}  // namespace testsupport
