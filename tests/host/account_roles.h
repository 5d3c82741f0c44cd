// Changes to the board's accounts made while it runs by another program of
// the installation: a child process that opens the board's user database.
#pragma once

#include <string>

namespace testsupport {

// Sets the security level of the account `name` (as the board stores it) in
// the user database of `data_dir`; 0 when done.
int SetSecurityLevel(const std::string& data_dir, const std::string& name, int level);

}  // namespace testsupport
