// The file areas, in this order: the FileAreas class and its menu (a
// table); areas (opening, choosing); the listing; new entries. Moving files
// (downloads, uploads, their review) is in file_transfer.cc.
#include "host/file_areas.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/caller_prompts.h"
#include "host/file_entry.h"
#include "host/file_names.h"
#include "host/file_transfer.h"
#include "host/menus.h"
#include "linesvc.h"
#include "recstore.h"

namespace host {
namespace {

// The record's name field holds kFileNameMax characters plus a terminating NUL; AddEntry's memcpy
// into a zeroed record relies on that spare byte.
static_assert(kFileNameMax == sizeof(FileRecord{}.FileName) - 1);
constexpr int kDescriptionLines = 8;
constexpr int16_t kDescriptionWidth = 70;
constexpr char kDescriptionIndent[] = "    ";


// Holds one area's store handle open at a time: handle_ is -1 while none is open, current_ indexes
// areas_, and the destructor closes whatever is open.
class FileAreas {
 public:
  FileAreas(BoardServices& board, const CallerLine& line)
      : board_(board),
        line_(line),
        io_(line.block),
        b_(line.block),
        user_(line.user),
        areas_(board.settings().file_areas) {
    // A board with no configured areas gets area 1 named Files, the same default the import
    // accepts.
    if (areas_.empty()) areas_.push_back({1, "Files"});
  }
  ~FileAreas() { CloseArea(); }
  FileAreas(const FileAreas&) = delete;
  FileAreas& operator=(const FileAreas&) = delete;

  void Run();

 private:
  const AreaSetting& area() const { return areas_[current_]; }
  // The caller logged on at the console (line 0) is the sysop, so a fresh
  // board's sysop can list files before any account has sysop security.
  bool sysop() const {
    return b_->LineNo == 0 || user_->UserSecurity >= board_.settings().sysop_security;
  }
  bool OpenArea(size_t index);
  void CloseArea();
  void ChooseArea();
  void List();
  std::string EntryLine(const FileRecord& f) const;
  bool ShowEntry(const FileRecord& f);
  void AddEntry();
  // Built at each call, so the transfer functions see the area, handle and sysop status of that
  // moment.
  FileAreaView View() { return {board_, line_, io_, area(), handle_, sysop()}; }

  BoardServices& board_;
  const CallerLine& line_;
  CallerPrompts io_;
  LineBlock* b_;
  UserRecord* user_;
  std::vector<AreaSetting> areas_;
  size_t current_ = 0;
  int16_t handle_ = -1;
};

// ---- The menu ----

void FileAreas::Run() {
  // Without the first area open, the menu is not shown at all.
  if (!OpenArea(0)) return;
  MenuLook look;
  look.help_column = 29;
  // AddEntry and ReviewUploads refuse a caller who is not the sysop by themselves, so they do not
  // depend on how the menu treats the entries marked true.
  const Menu menu({{'A', "Areas", "choose a file area", Stay([this] { ChooseArea(); })},
                   {'L', "List", "list the files with their descriptions", Stay([this] { List(); })},
                   {'D', "Download", "download files (a batch)", Stay([this] { DownloadFiles(View()); })},
                   {'U', "Upload", "upload files", Stay([this] { UploadFiles(View()); })},
                   {'N', "New entry", "list a new file (sysop)", Stay([this] { AddEntry(); }), true},
                   {'R', "Review", "release uploads held for review (sysop)",
                    Stay([this] { ReviewUploads(View()); }), true},
                   {'Q', "Quit", "back to the main menu", nullptr}},
                  look);
  menu.Run(io_, sysop());
}

// ---- Areas: opening, choosing ----

bool FileAreas::OpenArea(size_t index) {
  CloseArea();
  // A directory that cannot be made is only logged: the listing still works, showing names without
  // sizes.
  if (std::string error; !EnsureAreaDirectory(areas_[index], &error)) board_.Log(error);
  int16_t handle = -1;
  const int16_t rc = FDBOPEN(nullptr, static_cast<int16_t>(areas_[index].number), 1, &handle);
  if (rc != 0) {
    if (rc == kStoreTextFileFailed) FDBCLOSE(handle);  // the slot is held though the text file failed
    io_.Colour("File area " + areas_[index].name + " cannot be opened now (error " +
                   std::to_string(rc) + ").\n\r",
               kColourBrightRed);
    return false;
  }
  // handle_ and current_ change only on success; CloseArea above has already reset handle_ to -1.
  handle_ = handle;
  current_ = index;
  io_.Colour("\n\rFile area " + std::to_string(areas_[index].number) + " " + areas_[index].name +
                 ".\n\r",
             kColourBrightCyan);
  return true;
}

void FileAreas::CloseArea() {
  if (handle_ >= 0) FDBCLOSE(handle_);
  handle_ = -1;
}

void FileAreas::ChooseArea() {
  io_.Colour("\n\rFile areas:\n\r", kColourBrightWhite);
  for (const AreaSetting& a : areas_) {
    char row[64];
    snprintf(row, sizeof row, "%4d  %s\n\r", a.number, a.name.c_str());
    if (!io_.Colour(row, kColourBrightGreen)) break;
  }
  const std::optional<size_t> chosen = AskForArea(io_, areas_);
  if (!chosen) return;
  const size_t before = current_;
  // OpenArea closes the current area first, so a failed choice reopens the area that was open
  // before.
  if (!OpenArea(*chosen)) OpenArea(before);
}

// ---- The listing ----

// The name; for an entry whose file is in the area's directory, its size
// and downloads too (and to the sysop, an upload held for review).
std::string FileAreas::EntryLine(const FileRecord& f) const {
  const std::string name = EntryName(f);
  const std::optional<std::filesystem::path> path = PathInside(AreaDirectory(area()), name);
  std::error_code ec;
  // A name that fails the check, or has no regular file on disk, shows alone; ec keeps filesystem
  // errors from throwing.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return name;
  char details[64];
  // The name is padded to 14 columns and the size right-aligned in 10, so the columns line up for
  // names of up to 13 characters.
  snprintf(details, sizeof details, "%-14s%10llu bytes  %u downloads", name.c_str(),
           static_cast<unsigned long long>(std::filesystem::file_size(*path, ec)), f.FileCount);
  return std::string(details) + (EntryHeld(f) ? "  (held for review)" : "");
}

// One entry: its name, then its description indented, line by line. False
// when the caller stopped the listing at a More prompt.
bool FileAreas::ShowEntry(const FileRecord& f) {
  if (!io_.Colour(EntryLine(f) + "\n\r", kColourBrightWhite)) return false;
  if (f.FileTextLength == 0) return true;
  // One byte more than the text length, all zero, so the loop below ends at a NUL after the text.
  std::vector<char> text(f.FileTextLength + size_t{1}, '\0');
  if (FDBREADTEXT(&f, text.data(), handle_) != 0) {
    return io_.Colour(std::string(kDescriptionIndent) + "(The description cannot be read.)\n\r",
                      kColourBrightRed);
  }
  // The colour is set once; each Write below prints in it.
  TRMCOLOR(kColourBrightGreen, b_);
  std::string line;
  for (const char* p = text.data(); *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      // A CR LF or LF CR pair ends one line: a\r\nb prints a and b with no empty line between
      // them.
      if (p[1] == (*p == '\r' ? '\n' : '\r')) ++p;
      if (!io_.Write(kDescriptionIndent + line + "\n\r")) return false;
      line.clear();
    } else {
      line.push_back(*p);
    }
  }
  // A last line with no line end is still printed.
  return line.empty() || io_.Write(kDescriptionIndent + line + "\n\r");
}

void FileAreas::List() {
  FileRecord f{};
  int16_t rc = FDBFINDSEQ(&f, kWalkFirst, kFileByName, handle_);
  if (rc != 0) {
    io_.Colour("No files are listed in " + area().name + ".\n\r", kColourYellow);
    return;
  }
  io_.Colour("\n\rFiles in " + area().name + " (S or space stops the list):\n\r\n\r", kColourBrightCyan);
  int shown = 0;
  for (; rc == 0; rc = FDBFINDSEQ(&f, kWalkNext, kFileByName, handle_)) {
    // Held uploads stay hidden from callers and are not counted in the total.
    if (EntryHeld(f) && !sysop()) continue;
    ++shown;
    // A nonzero SERCHECKPAUSE, like a false ShowEntry, ends the listing early, without the count.
    if (!ShowEntry(f) || SERCHECKPAUSE(b_) != 0) {
      io_.Colour("\n\rList stopped.\n\r", kColourYellow);
      return;
    }
  }
  io_.Colour("\n\r" + std::to_string(shown) + (shown == 1 ? " file.\n\r" : " files.\n\r"), kColourBrightCyan);
}

// ---- New entries ----

// The sysop lists a new file: its name and a description of a few lines.
void FileAreas::AddEntry() {
  if (!sysop()) {
    io_.Colour("Only the sysop can add files.\n\r", kColourBrightRed);
    return;
  }
  std::string name;
  // Input is limited to kFileNameMax characters; an empty name or a false Line result cancels.
  if (!io_.Line("File name: ", &name, static_cast<int16_t>(kFileNameMax)) || name.empty()) return;
  if (!CheckedFileName(name)) {
    io_.Colour("A file name has 1 to 13 characters, no blanks, no '/' or '\\', and does not start with '.'.\n\r",
               kColourBrightRed);
    return;
  }
  FileRecord existing{};
  if (FDBFIND(&existing, 0, name.c_str(), kFileByName, kFindEqual, handle_) == 0) {
    io_.Colour("A file of that name is already listed here.\n\r", kColourBrightRed);
    return;
  }
  io_.Colour("Describe the file in up to " + std::to_string(kDescriptionLines) +
                 " lines; an empty line ends the description.\n\r",
             kColourBrightCyan);
  std::string description;
  for (int i = 1; i <= kDescriptionLines; ++i) {
    std::string line;
    const std::string prompt = std::to_string(i) + ": ";
    // A false Line result abandons the entry; nothing is stored.
    if (!io_.Line(prompt.c_str(), &line, kDescriptionWidth)) return;
    if (line.empty()) break;
    // Lines are kept with CR LF endings, which ShowEntry splits back into lines.
    description += line + "\r\n";
  }
  // Entries are numbered in the order they were added.
  FileRecord last{};
  // Example: if the highest number is 41 the new entry gets 42; an empty area starts at 1.
  const int32_t number = FDBFINDSEQ(&last, kWalkLast, kFileByNumber, handle_) == 0 ? last.FileKeyNumber + 1 : 1;
  FileRecord f{};
  memcpy(f.FileName, name.data(), name.size());
  f.FileKeyNumber = number;
  f.FileTextLength = static_cast<uint16_t>(description.size());
  // Without a description, no text is passed and FileTextLength is 0, which ShowEntry checks
  // before reading any text.
  const int16_t rc = FDBADD(&f, description.empty() ? nullptr : description.c_str(), handle_);
  if (rc != 0) {
    io_.Colour("The entry could not be stored (error " + std::to_string(rc) + ").\n\r", kColourBrightRed);
    return;
  }
  io_.Colour(name + " is listed in " + area().name + ".\n\r", kColourBrightGreen);
  board_.Log(std::string(user_->UserName) + " listed " + name + " in file area " +
              std::to_string(area().number));
}

}  // namespace

// The FileAreas object lives for the whole menu, and its destructor closes whichever area is open.
void FileMenu(BoardServices& board, const CallerLine& line) {
  FileAreas areas(board, line);
  areas.Run();
}

}  // namespace host
