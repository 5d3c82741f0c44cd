// main() of every test program: runs a child role when asked to, otherwise
// the tests, in a shared-memory namespace of their own so that test programs
// running side by side never meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/child_process.h"

int main(int argc, char** argv) {
  int code = 0;
  if (testsupport::RunChildIfRequested(argc, argv, &code)) return code;
  if (!getenv("BBS_SHM_NAMESPACE")) {
    setenv("BBS_SHM_NAMESPACE", ("bbstest" + std::to_string(getpid())).c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
