// Downloads, uploads and the review of uploads, in this order: protocols;
// the area's directory; downloads (choosing the batch, sending it,
// counting); uploads (the quarantine folder, receiving, naming, describing,
// listing); the review.
#include "host/file_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/caller_links.h"
#include "host/caller_where.h"
#include "host/file_entry.h"
#include "host/file_names.h"
#include "host/transfer_counts.h"
#include "host/transfer_run.h"
#include "linesvc.h"
#include "platform/clock.h"
#include "platform/cpu_follower.h"
#include "recstore.h"

// The process environment, passed on to the unzip program that DizOf spawns.
extern char** environ;

namespace host {
namespace fs = std::filesystem;
namespace {

constexpr int kDescriptionLines = 8;
constexpr int16_t kDescriptionWidth = 70;
constexpr size_t kDizLimit = 4096;  // FILE_ID.DIZ is a few short lines
// Numbers 1 to 99 are tried on a taken name before an upload is refused.
constexpr int kRenameAttempts = 99;
constexpr uint32_t kDefaultSpeed = 38400;
constexpr char kWhereDownloading[] = "Downloading";
constexpr char kWhereUploading[] = "Uploading";
// A relative path: the quarantine folders lie under the working directory, as the default area
// directories do.
constexpr char kQuarantineRoot[] = "upload";
// rz's words for a file name that points outside its folder; it then stops.
constexpr char kPathRefused[] = "Security Violation";

// ---- Protocols ----

enum class Protocol { kZmodem, kYmodem, kXmodem };

const char* ProtocolName(Protocol p) {
  switch (p) {
    case Protocol::kYmodem:
      return "YMODEM";
    case Protocol::kXmodem:
      return "XMODEM";
    default:
      return "ZMODEM";
  }
}

// Only the first character of the answer counts. Enter chooses ZMODEM; a false Word result or an
// unknown letter gives nothing.
std::optional<Protocol> AskProtocol(CallerPrompts& io) {
  std::string answer;
  if (!io.Word("Protocol: [Z]MODEM, [Y]MODEM, [X]MODEM (Enter for ZMODEM): ", &answer, 8)) return std::nullopt;
  if (answer.empty() || answer[0] == 'Z') return Protocol::kZmodem;
  if (answer[0] == 'Y') return Protocol::kYmodem;
  if (answer[0] == 'X') return Protocol::kXmodem;
  io.Colour("No such protocol.\n\r", kColourBrightRed);
  return std::nullopt;
}

// The options of sz and rz for a protocol (sz sends YMODEM in 1K blocks).
std::vector<std::string> ProtocolOptions(Protocol p, bool sending) {
  switch (p) {
    case Protocol::kYmodem:
      if (sending) return {"--ymodem", "-k"};
      return {"--ymodem"};
    case Protocol::kXmodem:
      return {"--xmodem"};
    default:
      return {"--zmodem"};
  }
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Example: 125 seconds reads "2 min 5 s".
std::string Duration(int64_t seconds) {
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

// What the caller hears when a transfer did not end by itself. True when
// the call goes on.
bool AfterTransfer(const FileAreaView& v, TransferEnd end, const char* what) {
  const std::string line = "Line " + std::to_string(v.line.number) + ": ";
  switch (end) {
    // kDone returns quietly and the other outcomes are reported. Only time-up, a lost carrier and
    // unknown outcomes return false; UploadFiles then stops before looking at the quarantine
    // folder.
    case TransferEnd::kDone:
      return true;
    case TransferEnd::kFailed:
      v.io.Colour(std::string("\n\rThe ") + what + " did not complete.\n\r", kColourBrightRed);
      return true;
    case TransferEnd::kCouldNotRun:
      v.board.Log(line + "the file transfer program could not be started");
      v.io.Colour("\n\rFile transfers are not available now.\n\r", kColourBrightRed);
      return true;
    case TransferEnd::kTimeUp:
      v.board.Log(line + "the caller's time ran out in a file transfer");
      USETM(v.line.block);
      return false;
    case TransferEnd::kCarrierLost:
      v.board.Log(line + "the caller hung up in a file transfer");
      return false;
    default:
      return false;
  }
}

// A line that can carry a transfer: a caller's, not the console.
bool TransferLine(const FileAreaView& v) {
  if (v.line.number != 0) return true;
  v.io.Colour("Files move over a caller's line, not at the console.\n\r", kColourBrightRed);
  return false;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// stat follows links, so this is the size of whatever a path finally names; -1 for a missing path
// or anything but a regular file.
int64_t SizeOf(const fs::path& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// ---- Downloads ----

struct Tagged {
  std::string name;  // as listed
  int64_t size = 0;
};

// The listed, visible file of that name with its file on disk; the caller
// is told why not otherwise.
std::optional<Tagged> Tag(const FileAreaView& v, const std::string& word) {
  FileRecord f{};
  const std::optional<std::string> name = CheckedFileName(word);
  // The typed word is checked before any lookup, so it can never become a path. A held entry
  // answers as not listed to a caller who is not the sysop.
  if (!name || FDBFIND(&f, 0, name->c_str(), kFileByName, kFindEqual, v.handle) != 0 ||
      (EntryHeld(f) && !v.sysop)) {
    v.io.Colour(word + " is not listed in " + v.area.name + ".\n\r", kColourBrightRed);
    return std::nullopt;
  }
  // The stored name, in its stored case, is what the path and the sz arguments use.
  const std::string listed = EntryName(f);
  const std::optional<fs::path> path = PathInside(AreaDirectory(v.area), listed);
  const int64_t size = path ? SizeOf(*path) : -1;
  if (size < 0) {
    v.io.Colour(listed + " is listed, but its file is not there.\n\r", kColourBrightRed);
    return std::nullopt;
  }
  return Tagged{listed, size};
}

std::vector<Tagged> AskBatch(const FileAreaView& v) {
  std::string answer;
  if (!v.io.Line("File names to download (blanks between; Enter for none): ", &answer, kDescriptionWidth))
    return {};
  std::vector<Tagged> batch;
  for (const std::string& word : Words(answer)) {
    // A name typed twice, in any case, is tagged once: "a.zip A.ZIP" gives one file.
    const bool again = std::any_of(batch.begin(), batch.end(), [&](const Tagged& t) {
      return strcasecmp(t.name.c_str(), word.c_str()) == 0;
    });
    if (again) continue;
    if (std::optional<Tagged> t = Tag(v, word)) batch.push_back(*t);
  }
  return batch;
}

// Bytes a second at the line's speed (ten bits a byte on the wire).
int64_t BytesPerSecond(const LineBlock* b) {
  // A speed of 0 is taken as 38400; for example, 2400 bps gives 240 bytes a second.
  const uint32_t speed = static_cast<uint16_t>(b->BaudRate);
  return (speed == 0 ? kDefaultSpeed : speed) / 10;
}

// Shows the batch's size and time; false when it takes more than the time left.
bool BatchFits(const FileAreaView& v, const std::vector<Tagged>& batch) {
  int64_t bytes = 0;
  for (const Tagged& t : batch) bytes += t.size;
  // Integer division rounds down and 1 is added, so a batch takes at least a second: 1,000,000
  // bytes at 9600 bps is 1,000,000 / 960 + 1 = 1042 s, shown as 17 min 22 s.
  const int64_t seconds = bytes / BytesPerSecond(v.line.block) + 1;
  v.io.Colour(Plural(static_cast<int64_t>(batch.size()), "file", "files") + ", " +
                  Plural(bytes, "byte", "bytes") + ", about " + Duration(seconds) + " at " +
                  std::to_string(static_cast<uint16_t>(v.line.block->BaudRate)) + " bps.\n\r",
              kColourBrightCyan);
  // The batch fits when its estimate is no more than TransferSecondsLeft.
  const int32_t left = TransferSecondsLeft(v.line.block);
  if (seconds <= left) return true;
  v.io.Colour("That takes longer than your time left (" + Duration(left) + ").\n\r", kColourBrightRed);
  return false;
}

// Each file sent counts one download in its entry; the caller's record
// counts the files and bytes.
void CountDownloads(const FileAreaView& v, const std::vector<Tagged>& batch) {
  int64_t bytes = 0;
  for (const Tagged& t : batch) {
    FileRecord f{};
    // Each entry is read fresh by name before its count changes; a name no longer found still adds
    // to the caller's bytes.
    if (FDBFIND(&f, 0, t.name.c_str(), kFileByName, kFindEqual, v.handle) == 0) {
      // FileCount stops at its largest value instead of wrapping to 0.
      if (f.FileCount < UINT16_MAX) ++f.FileCount;
      FDBUPDATE(&f, v.handle);
    }
    bytes += t.size;
  }
  // Sizes are those measured when the batch was tagged.
  NoteDownload(v.line.user, static_cast<int32_t>(batch.size()), bytes);
  v.io.Colour("\n\rSent " + Plural(static_cast<int64_t>(batch.size()), "file", "files") + ", " +
                  Plural(bytes, "byte", "bytes") + ".\n\r",
              kColourBrightGreen);
  v.board.Log("Line " + std::to_string(v.line.number) + ": " + v.line.user->UserName + " downloaded " +
              Plural(static_cast<int64_t>(batch.size()), "file", "files") + " from file area " +
              std::to_string(v.area.number));
}

// ---- Uploads: the quarantine folder ----

// The line's own folder for files on their way in, emptied before and
// after: whatever a failed or ended upload left there goes with it.
class Quarantine {
 public:
  explicit Quarantine(int line)
      : dir_(fs::path(kQuarantineRoot) / ("line" + std::to_string(line))),
        errors_(fs::path(kQuarantineRoot) / ("line" + std::to_string(line) + ".err")) {
    Clear();
    std::error_code ec;
    fs::create_directories(dir_, ec);
    chmod(kQuarantineRoot, 0700);
    ok_ = !ec && chmod(dir_.c_str(), 0700) == 0;
  }
  ~Quarantine() { Clear(); }
  Quarantine(const Quarantine&) = delete;
  Quarantine& operator=(const Quarantine&) = delete;

  bool ok() const { return ok_; }
  const fs::path& dir() const { return dir_; }
  const fs::path& errors() const { return errors_; }
  void Clear() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove(errors_, ec);
  }
  // The files received, oldest first; false when anything but plain files
  // arrived (nothing of such an upload is kept).
  bool Received(std::vector<fs::path>* files) const {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_, ec)) {
      // Any entry that is not a regular file, or is a link, rejects the whole upload;
      // is_regular_file follows links, so is_symlink is checked too.
      if (!e.is_regular_file() || e.is_symlink()) return false;
      found.emplace_back(e.last_write_time(ec), e.path());
    }
    // Pairs sort by write time, then by path for equal times.
    std::sort(found.begin(), found.end());
    for (auto& [time, path] : found) files->push_back(path);
    // False also when reading the folder or a file's time recorded an error.
    return !ec;
  }
  bool ErrorsMention(const char* text) const {
    // Reads the error file named in the transfer command; a missing file reads as empty.
    std::ifstream in(errors_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
  }

 private:
  fs::path dir_;
  fs::path errors_;
  bool ok_ = false;
};

// ---- Uploads: names and descriptions ----

bool Listed(const FileAreaView& v, const std::string& name) {
  FileRecord f{};
  return FDBFIND(&f, 0, name.c_str(), kFileByName, kFindEqual, v.handle) == 0;
}

bool Taken(const FileAreaView& v, const std::string& name) {
  const std::optional<fs::path> path = PathInside(AreaDirectory(v.area), name);
  std::error_code ec;
  // A name is taken when it is unsafe, already listed, or when anything exists at its path.
  // symlink_status does not follow links, so even a dangling link counts.
  return !path || Listed(v, name) || fs::exists(fs::symlink_status(*path, ec));
}

// The name a received file is listed under: its own when that is safe and
// free, else one made for it (the caller is told).
std::optional<std::string> NameFor(const FileAreaView& v, const std::string& received) {
  // An unsafe received name is replaced by a made one before the taken check.
  std::string name = CheckedFileName(received).value_or(MadeFileName(received, 0));
  if (!Taken(v, name)) return name;
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    // Example: a taken REPORT.TXT tries REPORT1.TXT, then REPORT2.TXT, and so on up to 99.
    const std::string other = MadeFileName(name, attempt);
    if (!Taken(v, other)) {
      v.io.Colour(name + " is already listed here: the upload is listed as " + other + ".\n\r", kColourYellow);
      return other;
    }
  }
  // After kRenameAttempts taken names, the file is not listed.
  v.io.Colour(name + " is already listed here.\n\r", kColourBrightRed);
  return std::nullopt;
}

// Printable text and line ends of a FILE_ID.DIZ, at most the lines and
// width of a description typed at the board.
std::string CleanDescription(const std::string& raw) {
  std::string out;
  std::string line;
  int lines = 0;
  auto end_line = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Trailing blanks are cut, empty lines before the first text are dropped, and lines past
    // kDescriptionLines are ignored; empty lines inside count toward that limit.
    if (lines < kDescriptionLines && !(line.empty() && out.empty())) {
      out += line + "\r\n";
      ++lines;
    }
    line.clear();
  };
  // CRs, tabs, other control characters and DEL are dropped, and each line stops taking characters
  // at kDescriptionWidth.
  for (char c : raw) {
    if (c == '\n') {
      end_line();
    } else if (static_cast<unsigned char>(c) >= ' ' && c != 127 &&
               line.size() < static_cast<size_t>(kDescriptionWidth)) {
      line.push_back(c);
    }
  }
  // A last line without a newline still ends here. The loop after it strips trailing empty lines,
  // so "\n\nHi  \n\n\n" becomes "Hi\r\n".
  if (!line.empty()) end_line();
  while (out.ends_with("\r\n\r\n")) out.resize(out.size() - 2);
  return out;
}

// FILE_ID.DIZ from inside a zip archive (unzip -p, without a shell), or "".
std::string DizOf(const BoardServices& board, const fs::path& archive) {
  const std::string name = archive.filename().string();
  // Only names ending in .zip, in any case, are opened.
  if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".zip") != 0) return "";
  int out[2];
  // The pipe is close-on-exec, so the child keeps only the write end dup2'd onto its standard
  // output. unzip -p writes the member there, and -C matches FILE_ID.DIZ in any case.
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The archive's path lies in the quarantine folder, so it never reads as an option.
  std::vector<std::string> args = {board.settings().unzip_program, "-p", "-C", archive.string(), "FILE_ID.DIZ"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc;
  {
    const platform::ProcessCpusForSpawn all_cpus;
    rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end is closed, so read sees end of file once the child exits.
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[1024];
    // Reading stops once kDizLimit bytes are in; the last read may overshoot by up to 1023 bytes,
    // which the substr below cuts.
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 && text.size() < kDizLimit) text.append(buf, static_cast<size_t>(n));
    kill(pid, SIGKILL);  // it may have more to say; the first few lines are all we take
    int status = 0;
    // Reaps the child, whether it finished or was killed.
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return CleanDescription(text.substr(0, kDizLimit));
}

// The caller describes the file line by line; nothing when the call ended.
std::optional<std::string> AskDescription(const FileAreaView& v, const std::string& name) {
  v.io.Colour("Describe " + name + " in up to " + std::to_string(kDescriptionLines) +
                  " lines; an empty line ends the description.\n\r",
              kColourBrightCyan);
  std::string description;
  for (int i = 1; i <= kDescriptionLines; ++i) {
    std::string line;
    const std::string prompt = std::to_string(i) + ": ";
    if (!v.io.Line(prompt.c_str(), &line, kDescriptionWidth)) return std::nullopt;
    if (line.empty()) break;
    description += line + "\r\n";
  }
  return description;
}

// Moves a received file into the area under `name`, never over a file that
// is there.
bool MoveIntoArea(const fs::path& from, const fs::path& to) {
  // link refuses an existing target, so nothing is overwritten; the quarantine name is then
  // unlinked.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  // Across filesystems (EXDEV), a copy that does not overwrite is used instead. The source stays
  // in the quarantine folder, which Quarantine clears.
  if (errno != EXDEV) return false;
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::none, ec) && !ec;
}

// Lists one received file; false when the call ended meanwhile (the rest
// of the upload is dropped).
bool ListUpload(const FileAreaView& v, const fs::path& received, int32_t* files, int64_t* bytes) {
  const std::optional<std::string> name = NameFor(v, received.filename().string());
  // With no free name the file is skipped, and the upload goes on only while the line is alive.
  if (!name) return v.io.Alive();
  // A FILE_ID.DIZ inside a zip upload takes the place of a typed description.
  std::string description = DizOf(v.board, received);
  if (!description.empty()) {
    v.io.Colour(*name + ": the description is taken from its FILE_ID.DIZ.\n\r", kColourBrightCyan);
  } else {
    const std::optional<std::string> typed = AskDescription(v, *name);
    if (!typed) return false;
    description = *typed;
  }
  const std::optional<fs::path> to = PathInside(AreaDirectory(v.area), *name);
  const int64_t size = SizeOf(received);
  if (!to || size < 0 || !MoveIntoArea(received, *to)) {
    v.io.Colour(*name + " could not be stored.\n\r", kColourBrightRed);
    // A storing failure skips this file but lets the rest be listed.
    return true;
  }
  // The sysop's own uploads are never held, even in an area that holds uploads.
  const bool held = v.area.hold_uploads && !v.sysop;
  // A nonzero code with the entry found means FDBADD went in and a later step did not, so the file
  // stays with its entry. With no entry, the moved file is removed so it does not lie unlisted in
  // the area.
  if (const int16_t rc = AddFileEntry(v.handle, *name, static_cast<uint64_t>(size), description,
                                      platform::Now(), held);
      rc != 0 && !Listed(v, *name)) {
    std::error_code ec;
    fs::remove(*to, ec);
    v.io.Colour(*name + " could not be listed (error " + std::to_string(rc) + ").\n\r", kColourBrightRed);
    return true;
  }
  // Only files that reach the listing count toward the caller's upload totals.
  ++*files;
  *bytes += size;
  v.io.Colour(*name + (held ? " is received; the sysop will review it before it is listed.\n\r"
                            : " is listed in " + v.area.name + ".\n\r"),
              kColourBrightGreen);
  v.board.Log("Line " + std::to_string(v.line.number) + ": " + v.line.user->UserName + " uploaded " + *name +
              " to file area " + std::to_string(v.area.number));
  return true;
}

// An XMODEM upload carries no name: the caller gives it first.
std::optional<std::string> AskUploadName(const FileAreaView& v) {
  std::string typed;
  if (!v.io.Line("File name: ", &typed, static_cast<int16_t>(kFileNameMax)) || typed.empty()) return std::nullopt;
  const std::optional<std::string> name = CheckedFileName(typed);
  if (!name) {
    v.io.Colour("A file name has 1 to 13 letters, digits or marks, no blanks, no '/' or '\\', and does not "
                "start with '.'.\n\r",
                kColourBrightRed);
    return std::nullopt;
  }
  // Unlike NameFor, a taken name is refused here rather than renamed.
  if (Taken(v, *name)) {
    v.io.Colour("A file of that name is already listed here.\n\r", kColourBrightRed);
    return std::nullopt;
  }
  return name;
}

}  // namespace

fs::path AreaDirectory(const AreaSetting& area) {
  // A configured directory is used as given; otherwise area 7 uses files/007, relative to the
  // working directory.
  if (!area.directory.empty()) return area.directory;
  char number[8];
  snprintf(number, sizeof number, "%03d", area.number);
  return fs::path("files") / number;
}

bool EnsureAreaDirectory(const AreaSetting& area, std::string* error) {
  std::error_code ec;
  const fs::path dir = AreaDirectory(area);
  fs::create_directories(dir, ec);
  // create_directories accepts a directory that already exists; is_directory then also turns away
  // a path that is a plain file.
  if (!ec && fs::is_directory(dir, ec)) return true;
  *error = "the directory " + dir.string() + " of file area " + std::to_string(area.number) +
           " cannot be made" + (ec ? ": " + ec.message() : "");
  return false;
}

void DownloadFiles(const FileAreaView& v) {
  if (!TransferLine(v)) return;
  const std::vector<Tagged> batch = AskBatch(v);
  if (batch.empty() || !BatchFits(v, batch)) return;
  const std::optional<Protocol> protocol = AskProtocol(v.io);
  if (!protocol) return;
  if (*protocol == Protocol::kXmodem && batch.size() > 1) {
    v.io.Colour("XMODEM sends one file at a time; ZMODEM and YMODEM send a batch.\n\r", kColourBrightRed);
    return;
  }
  TransferCommand command;
  command.argv = {v.board.settings().sz_program, "-b", "-q"};
  for (std::string& o : ProtocolOptions(*protocol, true)) command.argv.push_back(o);
  // "--" ends sz's options, so a listed name starting with '-' is sent as a file.
  command.argv.push_back("--");
  for (const Tagged& t : batch) command.argv.push_back(t.name);
  // sz runs in the area directory, so the bare listed names find their files.
  command.work_dir = AreaDirectory(v.area).string();
  v.io.Colour(std::string("Start your ") + ProtocolName(*protocol) +
                  " download now (Ctrl-X five times cancels).\n\r",
              kColourBrightWhite);
  const WhereScope where(v.board, v.line.block, kWhereDownloading);
  const LinkHold no_link(v.line.block);
  const TransferEnd end = RunTransfer(v.board, v.line, command);
  if (end == TransferEnd::kDone) {
    // Counts only when the whole transfer ended as kDone; a partial batch counts nothing.
    CountDownloads(v, batch);
  } else {
    AfterTransfer(v, end, "download");
  }
}

void UploadFiles(const FileAreaView& v) {
  if (!TransferLine(v)) return;
  const std::optional<Protocol> protocol = AskProtocol(v.io);
  if (!protocol) return;
  std::optional<std::string> xmodem_name;
  // For XMODEM the name is settled before the quarantine folder is made or any transfer starts.
  if (*protocol == Protocol::kXmodem && !(xmodem_name = AskUploadName(v))) return;
  // The quarantine object clears its folder when this function returns, so any received file not
  // moved into the area is removed.
  Quarantine quarantine(v.line.number);
  if (!quarantine.ok()) {
    v.io.Colour("Uploads cannot be taken now.\n\r", kColourBrightRed);
    v.board.Log("Line " + std::to_string(v.line.number) + ": the upload folder cannot be made");
    return;
  }
  TransferCommand command;
  // Restricted: rz stops at a name with a path rather than write outside its folder.
  command.argv = {v.board.settings().rz_program, "-b", "-q", "-u", "-R"};
  for (std::string& o : ProtocolOptions(*protocol, false)) command.argv.push_back(o);
  if (xmodem_name) {
    command.argv.push_back("--");
    command.argv.push_back(*xmodem_name);
  }
  command.work_dir = quarantine.dir().string();
  // Absolute because the transfer runs in the quarantine folder, where the relative path would not
  // resolve.
  command.error_file = fs::absolute(quarantine.errors()).string();
  v.io.Colour(std::string("Start your ") + ProtocolName(*protocol) + " upload now (Ctrl-X five times cancels).\n\r",
              kColourBrightWhite);
  // The braces end the scoped objects before the files are named and described.
  TransferEnd end;
  {
    const WhereScope where(v.board, v.line.block, kWhereUploading);
    const LinkHold no_link(v.line.block);
    end = RunTransfer(v.board, v.line, command);
  }
  std::vector<fs::path> received;
  // Checked before AfterTransfer, so a refused path is reported as such rather than as an
  // incomplete upload.
  if (end == TransferEnd::kFailed && quarantine.ErrorsMention(kPathRefused)) {
    v.io.Colour("\n\rThe upload was refused: a file's name pointed outside the upload folder.\n\r",
                kColourBrightRed);
    v.board.Log("Line " + std::to_string(v.line.number) + ": an upload named a path; refused");
    return;
  }
  if (!AfterTransfer(v, end, "upload")) return;
  // Only a complete transfer is listed; a failed one keeps nothing.
  if (end != TransferEnd::kDone) return;
  if (!quarantine.Received(&received)) {
    v.io.Colour("\n\rThe upload held something other than files; nothing is kept.\n\r", kColourBrightRed);
    return;
  }
  if (received.empty()) {
    v.io.Colour("\n\rNo file arrived.\n\r", kColourYellow);
    return;
  }
  v.io.Colour("\n\rReceived " + Plural(static_cast<int64_t>(received.size()), "file", "files") + ".\n\r",
              kColourBrightGreen);
  int32_t files = 0;
  int64_t bytes = 0;
  for (const fs::path& file : received) {
    // A false ListUpload means the call ended, so the remaining files are dropped.
    if (!ListUpload(v, file, &files, &bytes)) break;
  }
  if (files > 0) NoteUpload(v.line.user, files, bytes);
}

void ReviewUploads(const FileAreaView& v) {
  if (!v.sysop) {
    v.io.Colour("Only the sysop reviews uploads.\n\r", kColourBrightRed);
    return;
  }
  FileRecord f{};
  int held = 0;
  // Walks the entries by name and offers only held ones; each is read again just before its
  // update.
  for (int16_t rc = FDBFINDSEQ(&f, kWalkFirst, kFileByName, v.handle); rc == 0;
       rc = FDBFINDSEQ(&f, kWalkNext, kFileByName, v.handle)) {
    if (!EntryHeld(f)) continue;
    ++held;
    const std::string name = EntryName(f);
    std::string answer;
    if (!v.io.Word(("Release " + name + " (" + Plural(EntrySize(f), "byte", "bytes") +
                    ") to callers? [Y]es, [N]o, [Q]uit: ")
                       .c_str(),
                   &answer, 4))
      return;
    // A false Word result or Q ends the review; any answer but Y leaves the file held.
    if (!answer.empty() && answer[0] == 'Q') return;
    if (answer.empty() || answer[0] != 'Y') continue;
    FileRecord current{};
    if (FDBFIND(&current, 0, name.c_str(), kFileByName, kFindEqual, v.handle) != 0) continue;
    // Clears only the held bit, keeping any other flag bits.
    current.FileFlag = static_cast<uint8_t>(current.FileFlag & ~kFileHeld);
    if (FDBUPDATE(&current, v.handle) == 0) {
      v.io.Colour(name + " is listed for callers.\n\r", kColourBrightGreen);
      v.board.Log("Line " + std::to_string(v.line.number) + ": " + name + " released in file area " +
                  std::to_string(v.area.number));
    }
  }
  // held counts every held entry offered, released or not.
  if (held == 0) v.io.Colour("No uploads wait for review here.\n\r", kColourYellow);
}

}  // namespace host
