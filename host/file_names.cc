/*
 * Checks names that come from outside, and builds paths and replacement names from them.
 */
#include "host/file_names.h"

#include <algorithm>

namespace host {
namespace {

// Excludes the blank, control characters, DEL and any byte at or above 128, whatever the sign of
// char.
bool Printable(char c) { return c > ' ' && c < 127; }

bool Separator(char c) { return c == '/' || c == '\\'; }

bool Plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string PlainPart(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (Plain(c)) out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::string> CheckedFileName(std::string_view name) {
  if (name.empty() || name.size() > kFileNameMax || name.front() == '.') return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return Printable(c) && !Separator(c); }))
    return std::nullopt;
  // Catches ".." inside a name, such as a..b; a leading one is already refused above.
  if (name.find("..") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

std::optional<std::filesystem::path> PathInside(const std::filesystem::path& dir, std::string_view name) {
  const std::optional<std::string> checked = CheckedFileName(name);
  if (!checked) return std::nullopt;
  return dir / *checked;
}

std::string MadeFileName(std::string_view received, int attempt) {
  const size_t slash = received.find_last_of("/\\");
  if (slash != std::string_view::npos) received.remove_prefix(slash + 1);
  const size_t dot = received.rfind('.');
  // Example: "my file!.tar.gz" gives the stem myfileta and the extension gz; attempt 12 keeps 6
  // stem characters, so myfile12.gz.
  std::string stem = PlainPart(received.substr(0, dot), 8);
  const std::string ext = dot == std::string_view::npos ? "" : PlainPart(received.substr(dot + 1), 3);
  if (stem.empty()) stem = "UPLOAD";
  if (attempt > 0) {
    const std::string number = std::to_string(attempt);
    stem = stem.substr(0, std::min(stem.size(), 8 - std::min<size_t>(number.size(), 7))) + number;
  }
  return ext.empty() ? stem : stem + "." + ext;
}

}  // namespace host
