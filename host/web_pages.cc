/*
 * Loads the front's four fixed files into an in-memory map keyed by served path, and finds them by
 * exact path. Load reads them in kSources order, puts the HTML-escaped board name into the page
 * only, and stops at the first file it cannot read, keeping those already read.
 */
#include "host/web_pages.h"

#include <fstream>
#include <iterator>

namespace host {
namespace {

constexpr std::string_view kBoardNameMark = "{{BOARD_NAME}}";

struct Source {
  const char* path;  // where it is served
  const char* file;  // its file in the files' directory
  const char* content_type;
};

constexpr Source kSources[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/board.js", "board.js", "text/javascript; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
};

// Binary mode keeps the bytes unchanged. Reaching the end sets failbit, so only badbit counts as a
// read error.
bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void ReplaceAll(std::string* text, std::string_view mark, const std::string& with) {
  // The search resumes after the inserted text, so a board name that itself contains the mark is
  // not replaced again and cannot loop.
  for (size_t at = text->find(mark); at != std::string::npos; at = text->find(mark, at + with.size())) {
    text->replace(at, mark.size(), with);
  }
}

}  // namespace

// These five characters cover element text and both quote styles of attributes, so "A&B's" becomes
// "A&amp;B&#39;s".
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool WebPages::Load(const std::string& dir, const std::string& board_name, std::string* error) {
  for (const Source& source : kSources) {
    // Only "/" is the page, which gets the board name and the page's own security headers.
    WebFile file{.content_type = source.content_type, .body = {}, .page = source.path == std::string_view("/")};
    const std::string path = dir + "/" + source.file;
    if (!ReadWhole(path, &file.body)) {
      *error = "the web page's file " + path + " is missing (scripts/setup.sh installs xterm.js)";
      return false;
    }
    if (file.page) ReplaceAll(&file.body, kBoardNameMark, HtmlEscaped(board_name));
    // operator[] overwrites, so loading again replaces each file.
    files_[source.path] = std::move(file);
  }
  return true;
}

// The std::less<> comparator lets find take the string_view without building a string; the caller
// must strip the query first.
const WebFile* WebPages::Find(std::string_view path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace host
