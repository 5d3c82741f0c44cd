// Log-on at one of the board's own fronts (the SSH server), where the name
// and password come with the connection instead of at the session's
// prompts: the same account check, decoy for unknown names, growing wait
// and locks as the session's own log-on.
#pragma once

#include <string>
#include <string_view>

#include "host/services.h"

namespace host {

struct FrontLogOn {
  enum class Outcome {
    kAccount,  // name and password match: `name` is the account
    kSignUp,   // the sign-up name: the session starts the sign-up dialogue
    kWrong,    // unknown name or wrong password; the wait is over, try again
    kRefused,  // the name or the address is locked, or the board stops
  };
  Outcome outcome = Outcome::kWrong;
  std::string name;  // the stored name form
};

// Checks `typed` and `password` for a caller from `address` (the front's
// name in the log, for example "SSH"). A failure is counted and paid for with
// the guard's wait before this returns.
FrontLogOn CheckFrontLogOn(BoardServices& board, const std::string& front, const std::string& typed,
                           std::string_view password, const std::string& address);

}  // namespace host
