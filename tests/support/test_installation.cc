#include "support/test_installation.h"

#include "platform/errors.h"

namespace testsupport {

void InstallationTest::SetUp() { CreateInstallation(4); }

void InstallationTest::CreateInstallation(int lines) {
  install::InstallationOptions options;
  options.lines = lines;
  inst_.Close();
  // A test that died may have left its names behind in this namespace.
  install::Installation::RemoveNames(kTestInstallation);
  ASSERT_EQ(inst_.Create(kTestInstallation, options), platform::kNoError);
}

}  // namespace testsupport
