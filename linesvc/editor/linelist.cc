// Text line lists: one 80-byte node per line, read from text files, joined
// into text buffers with CR LF line ends, and released.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linesvc.h"
#include "linesvc/editor/editor.h"
#include "platform/lowmem.h"

namespace linesvc::editor {

LNTYPE* NewLineNode() {
  void* p = platform::LowAlloc(sizeof(LNTYPE));
  if (p == nullptr) {
    fputs("\nError: Could not allocate text space\n", stdout);
    fflush(stdout);
    exit(1);
  }
  return static_cast<LNTYPE*>(p);
}

void FreeLineNode(LNTYPE* node) { platform::LowFree(node); }

LNTYPE* LastLine(LNTYPE* list) {
  while (list != nullptr && list->NextLine.get() != nullptr) list = list->NextLine.get();
  return list;
}

LNTYPE* LineAt(LNTYPE* list, int n) {
  for (; list != nullptr && n > 0; --n) list = list->NextLine.get();
  return n == 0 ? list : nullptr;
}

}  // namespace linesvc::editor

namespace {

using linesvc::editor::NewLineNode;

constexpr int16_t kRead = 0;
constexpr int16_t kCannotOpen = -1;
constexpr int16_t kBadCharacter = -2;
constexpr int16_t kLineTooLong = -3;
constexpr int16_t kTooManyLines = -4;

constexpr int kEndOfText = 26;  // Ctrl-Z ends a text file
constexpr int kEscape = 27;
constexpr size_t kTextSlack = 100;  // a text buffer is this much larger than its text
constexpr size_t kMaxTextBuffer = 65535;

// A text file read byte by byte as text: the first Ctrl-Z is its end, and
// nothing after it is read. The file is opened for reading and, while it is
// open, held against writers that respect the advisory lock.
class TextFile {
 public:
  explicit TextFile(const char* name) {
    fd_ = open(name, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct flock shared = {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;  // start 0, length 0: the whole file
    if (fcntl(fd_, F_OFD_SETLK, &shared) != 0 && (errno == EAGAIN || errno == EACCES)) {
      // a writer holds it
      close(fd_);
      fd_ = -1;
    }
  }
  ~TextFile() {
    if (fd_ >= 0) close(fd_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // The next byte, or -1 at the end of the text.
  int Next() {
    if (at_end_) return -1;
    if (pos_ == len_ && !Fill()) {
      at_end_ = true;
      return -1;
    }
    const int c = static_cast<unsigned char>(buf_[pos_++]);
    if (c == kEndOfText) {
      at_end_ = true;
      return -1;
    }
    return c;
  }
  // The next byte without taking it, or -1.
  int Peek() {
    const int c = Next();
    if (c >= 0) --pos_;
    return c;
  }

 private:
  bool Fill() {
    ssize_t got;
    do {
      got = read(fd_, buf_, sizeof buf_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(got);
    return true;
  }

  int fd_ = -1;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool at_end_ = false;
};

bool Allowed(int c, bool allowEscape) { return c >= 32 || (c == kEscape && allowEscape); }

// Copies one line of the file into a node, checking its characters and its
// length as it goes; stops at the first fault, leaving the rest unread.
// Returns false when the text had ended before this line.
bool ReadLineInto(TextFile& file, LNTYPE* node, int maxLength, bool allowEscape, int16_t* status) {
  int c = file.Next();
  if (c < 0) return false;
  int count = 0;
  for (; c >= 0 && c != '\n'; c = file.Next()) {
    if (c == '\r' && file.Peek() == '\n') continue;  // CR LF is a line end
    if (count >= kLineTextMax) {  // no room in the node, whatever maxLength says
      *status = kLineTooLong;
      break;
    }
    if (Allowed(c, allowEscape)) {
      node->LineText[count] = static_cast<char>(c);
    } else {
      *status = kBadCharacter;
    }
    ++count;
    if (count > maxLength + 2) *status = kLineTooLong;
    if (*status != kRead) break;
  }
  node->LineLength = static_cast<int16_t>(count);
  return true;
}

}  // namespace

extern "C" {

int16_t FILETOLNTYPE(LNTYPE** listOut, const char* fileName, int16_t maxLength, int16_t maxLines,
                     int16_t allowEscape, int16_t* status, int16_t* lineCount) {
  *listOut = nullptr;
  LNTYPE* head = nullptr;
  int lines = 0;
  {
    TextFile file(fileName);
    if (!file.is_open()) {
      *status = kCannotOpen;
      return 1;
    }
    *status = kRead;
    LNTYPE* tail = nullptr;
    while (*status == kRead) {
      LNTYPE* node = NewLineNode();
      if (!ReadLineInto(file, node, maxLength, allowEscape != 0, status)) {
        linesvc::editor::FreeLineNode(node);  // the text had ended
        break;
      }
      if (tail == nullptr) {
        head = node;
      } else {
        tail->NextLine.set(node);
      }
      tail = node;
      // The line is counted even when it was refused: one line too many
      // is reported as such.
      if (++lines > maxLines) *status = kTooManyLines;
    }
  }
  if (*status != kRead) {
    FREELNTYPE(head);
    return 2;
  }
  *lineCount = static_cast<int16_t>(lines);
  *listOut = head;
  return 0;
}

int16_t LNTYPETOTXT(int16_t* lineCount, int16_t* length, LNTYPE* list, char** textOut) {
  *textOut = nullptr;
  *length = 0;
  if (list == nullptr) return 0;
  size_t total = 0;
  for (const LNTYPE* n = list; n != nullptr; n = n->NextLine.get()) {
    total += static_cast<size_t>(n->LineLength < 0 ? 0 : n->LineLength) + 2;
  }
  // Lengths are 16-bit: a text that could not be described is refused.
  if (total + kTextSlack > kMaxTextBuffer) return 0;
  auto* text = static_cast<char*>(calloc(total + kTextSlack, 1));
  if (text == nullptr) return 0;
  // The copy is bounded by the buffer as well as by LineText, so a node whose
  // LineLength understates its text cannot overrun it.
  size_t at = 0;
  int16_t count = 0;
  for (const LNTYPE* n = list; n != nullptr; n = n->NextLine.get()) {
    const size_t len = strnlen(n->LineText, sizeof n->LineText);
    const size_t room = total + kTextSlack - 1 - at;
    const size_t copy = len + 2 <= room ? len : (room > 2 ? room - 2 : 0);
    memcpy(text + at, n->LineText, copy);
    at += copy;
    if (at + 2 <= total + kTextSlack - 1) {
      text[at++] = '\r';
      text[at++] = '\n';
    }
    ++count;
  }
  text[at] = '\0';
  *textOut = text;
  *length = static_cast<int16_t>(total);
  *lineCount = count;
  return static_cast<int16_t>(total);
}

int16_t FREELNTYPE(LNTYPE* list) {
  while (list != nullptr) {
    LNTYPE* next = list->NextLine.get();
    linesvc::editor::FreeLineNode(list);
    list = next;
  }
  return 1;
}

int16_t FREETXTBUFF(char* text) {
  free(text);
  return 1;
}

}  // extern "C"
