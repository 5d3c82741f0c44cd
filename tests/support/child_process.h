// Cross-process tests: the test program starts copies of itself (fork +
// exec) in a named child role, so a child is a real, separate process with
// its own mappings, not a forked copy of the parent's memory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

using ChildMain = int (*)(const std::vector<std::string>& args);

struct ChildRole {
  ChildRole(const char* name, ChildMain fn);
};

// Defines a child role: CHILD_ROLE(name) { ... return exit_code; }
#define CHILD_ROLE(name)                                                        \
  static int name##_child_main(const std::vector<std::string>& args);           \
  static ::testsupport::ChildRole name##_child_role(#name, name##_child_main);   \
  static int name##_child_main([[maybe_unused]] const std::vector<std::string>& args)

// Runs the role in a new process; returns its pid.
pid_t SpawnChild(const std::string& role, const std::vector<std::string>& args = {});

// Waits for the child's exit code (-signal when killed by a signal). A child
// still running after the safety limit is killed and reported as -9.
int WaitChild(pid_t pid, int limit_seconds = 60);

// Waits until the process sleeps in the kernel (for example blocked in a
// futex wait). False when it did not within the safety limit.
bool WaitUntilSleeping(pid_t pid, int limit_seconds = 30);

// Called by main(): runs a child role when argv asks for one.
bool RunChildIfRequested(int argc, char** argv, int* exit_code);

}  // namespace testsupport
