// File names that come from outside (a caller's typing, an upload's header,
// a FILES.BBS line) and the one place where they become paths: a name is
// used inside a file area's directory only when CheckedFileName accepts it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// What a file entry's name holds: 13 characters (the record's field).
constexpr size_t kFileNameMax = 13;

// The name when it can stand for a file inside a directory and nowhere
// else: 1 to 13 printable ASCII characters, no path separator ('/' or
// '\'), no blank, not starting with '.' (so neither "." nor ".." nor a
// hidden file), no ".." anywhere. Nothing otherwise.
std::optional<std::string> CheckedFileName(std::string_view name);

// The path of a checked name inside `dir`; nothing for a name that fails.
std::optional<std::filesystem::path> PathInside(const std::filesystem::path& dir, std::string_view name);

// A safe name made for a received file whose own name cannot be used: the
// letters, digits, '-' and '_' of its last path part, up to 8 before the
// extension and 3 after, "UPLOAD" when none are left; `attempt` above 0
// ends the stem in that number (for a name already taken).
std::string MadeFileName(std::string_view received, int attempt);

}  // namespace host
