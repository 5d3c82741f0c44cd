/*
 * Hashes and checks callers' passwords with crypt_rn, and wipes crypt's work area after each use.
 * VerifyPassword hashes again with the stored hash as the setting, so the same method and salt
 * come back, and then compares the two strings.
 */
#include "host/password.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace host {
namespace {

// crypt_rn needs a large work area; keep it off the stack.
struct CryptArea {
  crypt_data data;
};

std::string Crypt(std::string_view password, const char* setting) {
  const std::string phrase(password);
  auto area = std::make_unique<CryptArea>();
  memset(&area->data, 0, sizeof area->data);
  const char* hash = crypt_rn(phrase.c_str(), setting, &area->data, sizeof area->data);
  // Both a null and a result starting with '*' count as failure and give an empty string.
  std::string result = (hash && hash[0] != '*') ? hash : "";
  explicit_bzero(&area->data, sizeof area->data);
  return result;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes are passed, so the library draws the salt itself; a count of 0 asks for its
  // default cost.
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return "";
  return Crypt(password, setting);
}

bool VerifyPassword(std::string_view password, const std::string& stored_hash) {
  if (stored_hash.empty() || stored_hash[0] != '$') return false;
  const std::string hash = Crypt(password, stored_hash.c_str());
  if (hash.size() != stored_hash.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < hash.size(); ++i) diff |= static_cast<unsigned char>(hash[i] ^ stored_hash[i]);
  return diff == 0;
}

const std::string& DecoyHash() {
  // Made on first use; a static local is initialised only once, even when several lines' threads
  // reach it together.
  static const std::string hash = HashPassword("\x01no such caller\x01");
  return hash;
}

}  // namespace host
