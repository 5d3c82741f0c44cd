/*
 * Runs shell commands through popen and collects their standard output.
 */
#include "support/shell.h"

#include <array>
#include <cstdio>

namespace testsupport {

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // When popen fails, the result is empty and *status is left unchanged.
  if (p == nullptr) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

bool HaveTmux() {
  int status = 0;
  // command -v exits with 0 only when it finds tmux.
  Shell("command -v tmux >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace testsupport
