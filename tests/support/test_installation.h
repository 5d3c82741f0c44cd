// A test fixture base that owns a fresh installation.
#pragma once

#include <gtest/gtest.h>

#include "installation/installation.h"

namespace testsupport {

constexpr int kTestInstallation = 7;

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Creates the installation with the given number of lines.
  void CreateInstallation(int lines);

  install::Installation inst_;
};

}  // namespace testsupport
