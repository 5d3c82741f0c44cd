// The web front's files, read once at start and served from memory: the
// page (with the board's name in it), its script, and xterm.js with its
// style sheet. Only these fixed names are served; nothing a request says
// reaches the file system.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace host {

struct WebFile {
  std::string content_type;
  std::string body;
  bool page = false;  // the HTML page (its own security headers)
};

class WebPages {
 public:
  // Reads the files from `dir`; false with *error naming the missing one.
  bool Load(const std::string& dir, const std::string& board_name, std::string* error);
  // The file served at `path` (the request target without its query), or
  // null.
  const WebFile* Find(std::string_view path) const;

 private:
  std::map<std::string, WebFile, std::less<>> files_;
};

// `text` made safe to stand in HTML text or a quoted attribute.
std::string HtmlEscaped(std::string_view text);

}  // namespace host
