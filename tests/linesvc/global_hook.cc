#include "global_hook.h"

#include "nodelink.h"

namespace testsupport {

GlobalHook& Hook() {
  static GlobalHook hook;
  return hook;
}

}  // namespace testsupport

// This program is linked with --wrap=GLOPROCESS: LINESVC's calls of
// GLOPROCESS come here, and __real_GLOPROCESS is NODELINK's own.
extern "C" int16_t __real_GLOPROCESS(char* command, LineBlock* lineBlock);

extern "C" int16_t __wrap_GLOPROCESS(char* command, LineBlock* lineBlock) {
  testsupport::GlobalHook& hook = testsupport::Hook();
  hook.offered.emplace_back(command);
  if (hook.forward) {
    return __real_GLOPROCESS(command, lineBlock);
  }
  return hook.result;
}
