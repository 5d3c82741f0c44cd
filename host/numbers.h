// Reading whole decimal numbers out of command-line and configuration text.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

namespace host {

// True when `text` is one decimal number from min to max, nothing else.
inline bool ParseNumber(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = strtol(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace host
