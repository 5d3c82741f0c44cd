// The global command hook as LINESVC's readers see it inside this test
// program: it records every command it is offered and answers with `result`,
// or, with `forward` set, hands the command to NODELINK's own GLOPROCESS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct GlobalHook {
  std::vector<std::string> offered;
  int16_t result = 1;
  bool forward = false;
};

GlobalHook& Hook();

}  // namespace testsupport
