#include "global_hook.h"

#include <dlfcn.h>

#include "nodelink.h"

namespace testsupport {

GlobalHook& Hook() {
  static GlobalHook hook;
  return hook;
}

namespace {

using Dispatch = int16_t (*)(char*, LineBlock*);

// NODELINK's GLOPROCESS, behind the one this program defines. Naming one of
// its commands keeps the library loaded.
Dispatch RealDispatch() {
  static const Dispatch real = [] {
    volatile auto keep = &GLOTIMELEFT;
    (void)keep;
    return reinterpret_cast<Dispatch>(dlsym(RTLD_NEXT, "GLOPROCESS"));
  }();
  return real;
}

}  // namespace
}  // namespace testsupport

// Weak, so that a test source of this program may still define its own hook.
extern "C" __attribute__((weak)) int16_t GLOPROCESS(char* command, LineBlock* lineBlock) {
  testsupport::GlobalHook& hook = testsupport::Hook();
  hook.offered.emplace_back(command);
  if (hook.forward) {
    const auto real = testsupport::RealDispatch();
    return real != nullptr ? real(command, lineBlock) : 0;
  }
  return hook.result;
}
