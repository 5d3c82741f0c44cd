// Callers' passwords: only a salted, deliberately slow hash (yescrypt through
// crypt(3)) is ever stored; the clear text is never kept or logged.
#pragma once

#include <string>
#include <string_view>

namespace host {

// A new hash of `password` with a fresh random salt; empty on failure.
std::string HashPassword(std::string_view password);

// True when `password` matches the stored hash. Comparison takes the same
// time whatever the position of the first difference.
bool VerifyPassword(std::string_view password, const std::string& stored_hash);

// A hash made like HashPassword's of a text no caller can type (made once).
// A log-on under an unknown name is checked against it, so that it takes as
// long as a wrong password for a known name.
const std::string& DecoyHash();

}  // namespace host
