// File transfers end to end: a caller on a telnet connection runs the real
// lrzsz programs on its side (as a terminal program does) against the
// board's sz and rz: downloads with ZMODEM, YMODEM and XMODEM, uploads with
// descriptions, a batch, a hang-up in the middle, and upload names that
// point elsewhere or are taken. The files are listed with bbshost --import.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "account_roles.h"
#include "board_process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BoardProcess;
using testsupport::Caller;
using testsupport::ConfigFile;

constexpr char kSz[] = "/usr/bin/sz";
constexpr char kRz[] = "/usr/bin/rz";
constexpr size_t kMegabyte = 1 << 20;
constexpr char kStartDownload[] = " download now (Ctrl-X five times cancels).\r\n";
constexpr char kStartUpload[] = " upload now (Ctrl-X five times cancels).\r\n";

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory, removed with the object.
struct Scratch {
  Scratch() {
    char name[] = "/tmp/bbsxferXXXXXX";
    path = mkdtemp(name);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path Dir(const std::string& sub) const {
    fs::create_directories(path / sub);
    return path / sub;
  }
  fs::path path;
};

// Runs a program (no shell), its output into `output` when one is named;
// its exit status.
int RunProgram(const std::vector<std::string>& argv, const fs::path& output = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!output.empty()) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A board whose file area 1 lists DATA.BIN (1 MB of random bytes) and
// three small files, described in FILES.BBS, imported before any call. A
// test's own fixture may give it a configuration and options.
class TransferBoard : public ::testing::Test {
 protected:
  explicit TransferBoard(const std::string& config = "", std::vector<std::string> options = {})
      : config_(config), board_(WithConfig(std::move(options))) {}

  void SetUp() override {
    ASSERT_TRUE(fs::exists(kSz) && fs::exists(kRz)) << "lrzsz is missing: run scripts/setup.sh";
    ASSERT_FALSE(config_.path().empty());
    ASSERT_TRUE(board_.started()) << board_.Output();
    data_ = RandomBytes(kMegabyte, 23);
    const fs::path in = scratch_.Dir("import");
    WriteFile(in / "DATA.BIN", data_);
    for (const char* name : {"ONE.TXT", "TWO.TXT", "SIX.TXT"}) WriteFile(in / name, RandomBytes(5000, name[0]));
    WriteFile(in / "FILES.BBS", "DATA.BIN  A megabyte of noise\r\n           | for testing\r\nONE.TXT The first\r\n");
    ASSERT_EQ(Import(in), 0);
  }

  std::vector<std::string> WithConfig(std::vector<std::string> options) const {
    options.insert(options.end(), {"--config", config_.path()});
    return options;
  }

  // bbshost --import into area 1, its report into `report` when named.
  int Import(const fs::path& dir, const fs::path& report = {}) {
    return RunProgram(
        {BBSHOST_PATH, "-d", board_.data_dir(), "--config", config_.path(), "--import", "1", dir.string()}, report);
  }

  fs::path AreaFile(const std::string& name) const { return fs::path(board_.data_dir()) / "files/001" / name; }

  // A new caller at the file menu.
  void ToFileMenu(Caller& c, const std::string& name) {
    ASSERT_TRUE(c.SignUp(name, "password1")) << c.pending();
    c.Line("f");
    ASSERT_TRUE(c.Expect("[?] help: ")) << c.pending();
  }

  // Asks for a download of `names` with the protocol's key; true at the start.
  bool StartDownload(Caller& c, const std::string& names, const std::string& key, const std::string& protocol) {
    c.Line("d");
    if (!c.Expect("File names to download (blanks between; Enter for none): ")) return false;
    c.Line(names);
    if (!c.Expect("Protocol: ")) return false;
    c.Line(key);
    return c.Expect(protocol + kStartDownload);
  }

  // Asks for an upload with the protocol's key; true at the start.
  bool StartUpload(Caller& c, const std::string& key, const std::string& protocol) {
    c.Line("u");
    if (!c.Expect("Protocol: ")) return false;
    c.Line(key);
    return c.Expect(protocol + kStartUpload);
  }

  // What the area's directory holds, by name.
  std::vector<std::string> AreaNames() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(AreaFile(""))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ConfigFile config_;
  BoardProcess board_;
  Scratch scratch_;
  std::string data_;
};

TEST_F(TransferBoard, ACallerDownloadsAMegabyteWithZmodemYmodemAndXmodem) {
  Caller c(board_.port());
  ToFileMenu(c, "Dora");
  struct Case {
    const char* key;
    const char* protocol;
    std::vector<std::string> receiver;
  };
  const Case cases[] = {
      {"", "ZMODEM", {kRz, "-b", "-q"}},
      {"y", "YMODEM", {kRz, "-b", "-q", "--ymodem"}},
      {"x", "XMODEM", {kRz, "-b", "-q", "--xmodem", "DATA.BIN"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.protocol);
    const fs::path into = scratch_.Dir(k.protocol);
    ASSERT_TRUE(StartDownload(c, "data.bin", k.key, k.protocol)) << c.pending();
    ASSERT_EQ(c.Transfer(k.receiver, into.string()), 0);
    EXPECT_TRUE(ReadFile(into / "DATA.BIN") == data_) << "the bytes differ";
    // The transfer's last words may have gone to the receiver: a fresh key.
    c.Line("?");
    ASSERT_TRUE(c.Expect("[?] help: ")) << c.pending();
  }
  // Each download counts in the entry.
  c.Line("l");
  ASSERT_TRUE(c.Expect("DATA.BIN         1048576 bytes  3 downloads\r\n    A megabyte of noise\r\n    for testing\r\n"))
      << c.pending();
}

TEST_F(TransferBoard, ABatchOfThreeComesInOneZmodemSession) {
  Caller c(board_.port());
  ToFileMenu(c, "Bert");
  c.Line("d");
  ASSERT_TRUE(c.Expect("File names to download")) << c.pending();
  c.Line("ONE.TXT two.txt SIX.TXT NONE.TXT");
  ASSERT_TRUE(c.Expect("NONE.TXT is not listed in Files.")) << c.pending();
  ASSERT_TRUE(c.Expect("3 files, 15000 bytes, about 0 min 4 s at 38400 bps.")) << c.pending();
  ASSERT_TRUE(c.Expect("Protocol: ")) << c.pending();
  c.Line("z");
  ASSERT_TRUE(c.Expect(std::string("ZMODEM") + kStartDownload)) << c.pending();
  const fs::path into = scratch_.Dir("batch");
  ASSERT_EQ(c.Transfer({kRz, "-b", "-q"}, into.string()), 0);
  for (const char* name : {"ONE.TXT", "TWO.TXT", "SIX.TXT"}) {
    EXPECT_TRUE(ReadFile(into / name) == ReadFile(AreaFile(name))) << name;
  }
}

TEST_F(TransferBoard, UploadsAreDescribedListedAndKeptByteForByte) {
  const fs::path out = scratch_.Dir("out");
  const std::string upload = RandomBytes(kMegabyte, 7);
  WriteFile(out / "UP.BIN", upload);
  WriteFile(out / "DATA.BIN", "not the listed one");
  WriteFile(out / "A.TXT", "a");
  WriteFile(out / "B.TXT", "bb");
  WriteFile(out / "C.TXT", "ccc");
  Caller c(board_.port());
  ToFileMenu(c, "Ulla");
  // One file with ZMODEM, described in two lines.
  c.Line("u");
  ASSERT_TRUE(c.Expect("Protocol: ")) << c.pending();
  c.Line("");
  ASSERT_TRUE(c.Expect(std::string("ZMODEM") + kStartUpload)) << c.pending();
  ASSERT_EQ(c.Transfer({kSz, "-b", "-q", "UP.BIN"}, out.string()), 0);
  ASSERT_TRUE(c.Expect("Describe UP.BIN in up to 8 lines")) << c.pending();
  c.Line("Noise from a caller");
  ASSERT_TRUE(c.Expect("2: ")) << c.pending();
  c.Line("");
  ASSERT_TRUE(c.Expect("UP.BIN is listed in Files.")) << c.pending();
  EXPECT_TRUE(ReadFile(AreaFile("UP.BIN")) == upload) << "the bytes differ";
  // A name already listed is given another.
  c.Line("u");
  ASSERT_TRUE(c.Expect("Protocol: ")) << c.pending();
  c.Line("y");
  ASSERT_TRUE(c.Expect(std::string("YMODEM") + kStartUpload)) << c.pending();
  ASSERT_EQ(c.Transfer({kSz, "-b", "-q", "--ymodem", "DATA.BIN"}, out.string()), 0);
  ASSERT_TRUE(c.Expect("DATA.BIN is already listed here: the upload is listed as DATA1.BIN.")) << c.pending();
  c.Line("Not the megabyte");
  c.Line("");
  ASSERT_TRUE(c.Expect("DATA1.BIN is listed in Files.")) << c.pending();
  EXPECT_TRUE(ReadFile(AreaFile("DATA.BIN")) == data_);
  EXPECT_EQ(ReadFile(AreaFile("DATA1.BIN")), "not the listed one");
  // A batch of three, each described.
  c.Line("u");
  ASSERT_TRUE(c.Expect("Protocol: ")) << c.pending();
  c.Line("z");
  ASSERT_TRUE(c.Expect(kStartUpload)) << c.pending();
  ASSERT_EQ(c.Transfer({kSz, "-b", "-q", "A.TXT", "B.TXT", "C.TXT"}, out.string()), 0);
  ASSERT_TRUE(c.Expect("Received 3 files.")) << c.pending();
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
    ASSERT_TRUE(c.Expect(std::string("Describe ") + name)) << c.pending();
    c.Line(std::string("File ") + name);
    c.Line("");
    ASSERT_TRUE(c.Expect(std::string(name) + " is listed in Files.")) << c.pending();
    EXPECT_EQ(ReadFile(AreaFile(name)), ReadFile(out / name));
  }
  c.Line("l");
  ASSERT_TRUE(c.Expect("UP.BIN           1048576 bytes  0 downloads\r\n    Noise from a caller\r\n")) << c.pending();
  // Nothing is left on its way in.
  EXPECT_TRUE(fs::is_empty(fs::path(board_.data_dir()) / "upload"));
}

TEST_F(TransferBoard, AnUploadNamedWithAPathIsRefusedAndWritesNothing) {
  const fs::path from = scratch_.Dir("a/b");
  fs::create_directories(scratch_.path / "etc");
  WriteFile(scratch_.path / "etc/passwd", "root:x:0:0::/:/bin/sh\n");
  Caller c(board_.port());
  ToFileMenu(c, "Eve");
  c.Line("u");
  ASSERT_TRUE(c.Expect("Protocol: ")) << c.pending();
  c.Line("y");
  ASSERT_TRUE(c.Expect(kStartUpload)) << c.pending();
  // The board's rz stops at the name and cancels (with YMODEM lrzsz's
  // sender hears it at once; with ZMODEM it waits out its own time-out).
  EXPECT_NE(c.Transfer({kSz, "-b", "-q", "--ymodem", "-f", "../../etc/passwd"}, from.string()), 0);
  // Keys typed before the menu is back are taken as the caller's program's.
  ASSERT_TRUE(c.Expect("[?] help: ")) << c.pending();
  c.Line("l");
  ASSERT_TRUE(c.Expect("4 files.")) << c.pending();
  EXPECT_NE(board_.Output().find("an upload named a path; refused"), std::string::npos) << board_.Output();
  const fs::path data(board_.data_dir());
  EXPECT_FALSE(fs::exists(data / "etc"));
  EXPECT_FALSE(fs::exists(data / "upload/etc"));
  EXPECT_FALSE(fs::exists(data / "files/etc"));
  EXPECT_TRUE(fs::is_empty(data / "upload"));
}

TEST_F(TransferBoard, ACallerWhoHangsUpMidTransferFreesTheLineAtOnce) {
  {
    Caller c(board_.port());
    ToFileMenu(c, "Hugo");
    ASSERT_TRUE(StartDownload(c, "DATA.BIN", "", "ZMODEM")) << c.pending();
    EXPECT_EQ(c.Transfer({kRz, "-b", "-q"}, scratch_.Dir("hangup").string(), kMegabyte / 4), -1);
  }
  EXPECT_TRUE(testsupport::WaitProgramGone("sz", "DATA.BIN"));
  // The line is free again: with one line, the next caller gets it.
  Caller next(board_.port());
  ToFileMenu(next, "Nina");
  next.Line("l");
  ASSERT_TRUE(next.Expect("DATA.BIN         1048576 bytes  0 downloads")) << next.pending();
  EXPECT_NE(board_.Output().find("hung up in a file transfer"), std::string::npos) << board_.Output();
}

// One caller line: a caller gets on only once the line before is free.
class OneLineBoard : public TransferBoard {
 protected:
  OneLineBoard() : TransferBoard("", {"-l", "1"}) {}
};

TEST_F(OneLineBoard, ACallerWhoHangsUpMidUploadFreesTheLineAndLeavesNothing) {
  const std::vector<std::string> before = AreaNames();
  const fs::path out = scratch_.Dir("out");
  WriteFile(out / "HALF.BIN", RandomBytes(kMegabyte, 5));
  {
    Caller c(board_.port());
    ToFileMenu(c, "Hans");
    ASSERT_TRUE(StartUpload(c, "", "ZMODEM")) << c.pending();
    EXPECT_EQ(c.Transfer({kSz, "-b", "-q", "HALF.BIN"}, out.string(), kMegabyte / 4), -1);
  }
  // The only line takes the next caller, so the upload has been wound up.
  const std::unique_ptr<Caller> next = testsupport::CallerOnALine(board_.port());
  ASSERT_TRUE(next) << board_.Output();
  ASSERT_TRUE(next->SignUpFromTheFirstQuestion("Nina", "password1")) << next->pending();
  next->Line("f;l");
  ASSERT_TRUE(next->Expect("SIX.TXT")) << next->pending();
  ASSERT_TRUE(next->Expect("\r\n4 files.")) << next->pending();
  EXPECT_EQ(AreaNames(), before);
  EXPECT_TRUE(fs::is_empty(fs::path(board_.data_dir()) / "upload"));
  EXPECT_NE(board_.Output().find("the caller hung up in a file transfer"), std::string::npos) << board_.Output();
}

TEST_F(TransferBoard, AZipArchiveIsDescribedByItsFileIdDiz) {
  constexpr char kZip[] = "/usr/bin/zip";
  ASSERT_TRUE(fs::exists(kZip)) << "zip is missing: run scripts/setup.sh";
  const fs::path out = scratch_.Dir("out");
  WriteFile(out / "TOOL.EXE", RandomBytes(20000, 3));
  // Letter case, tabs, CR LF and blank lines at the end as DOS tools left them.
  WriteFile(out / "file_id.diz", "Tiny Tool 1.0\r\n\tfor the tests\x07\r\n\r\n\r\n");
  ASSERT_EQ(RunProgram({kZip, "-q", "-j", (out / "TOOL.ZIP").string(), (out / "TOOL.EXE").string(),
                        (out / "file_id.diz").string()}),
            0);
  Caller c(board_.port());
  ToFileMenu(c, "Zack");
  ASSERT_TRUE(StartUpload(c, "", "ZMODEM")) << c.pending();
  ASSERT_EQ(c.Transfer({kSz, "-b", "-q", "TOOL.ZIP"}, out.string()), 0);
  ASSERT_TRUE(c.Expect("TOOL.ZIP: the description is taken from its FILE_ID.DIZ.")) << c.pending();
  ASSERT_TRUE(c.Expect("TOOL.ZIP is listed in Files.")) << c.pending();
  EXPECT_TRUE(ReadFile(AreaFile("TOOL.ZIP")) == ReadFile(out / "TOOL.ZIP")) << "the bytes differ";
  c.Line("l");
  ASSERT_TRUE(c.Expect("TOOL.ZIP ")) << c.pending();
  ASSERT_TRUE(c.Expect(" downloads\r\n    Tiny Tool 1.0\r\n    for the tests\r\nTWO.TXT")) << c.pending();
}

TEST_F(TransferBoard, ImportTakesDescriptIonSkipsOddNamesAndLinksAndListsANameOnce) {
  const fs::path in = scratch_.Dir("more");
  WriteFile(in / "NEW.TXT", "new");
  WriteFile(in / "quoted.txt", "quoted");
  WriteFile(in / "ONE.TXT", "not the listed one");
  WriteFile(in / "descript.ion", "NEW.TXT A new file\r\n\"quoted.txt\" Named in quotes\r\nONE.TXT Another first\r\n");
  const std::vector<std::string> odd = {"odd name.txt", "caf\xc3\xa9.txt", "back\\slash", ".hidden",
                                        "much_too_long.txt"};
  for (const std::string& name : odd) WriteFile(in / name, "odd");
  // Paths: a folder, and a link to a file outside the directory.
  WriteFile(scratch_.Dir("more/SUB") / "INNER.TXT", "inner");
  WriteFile(scratch_.path / "secret", "secret");
  fs::create_symlink(scratch_.path / "secret", in / "LINK.TXT");
  const fs::path report = scratch_.path / "report";
  ASSERT_EQ(Import(in, report), 0);
  const std::string said = ReadFile(report);
  for (const std::string& name : odd) {
    EXPECT_NE(said.find("skipped " + name + ": not a name callers can be given\n"), std::string::npos) << said;
  }
  for (const char* name : {"SUB", "LINK.TXT"}) {
    EXPECT_NE(said.find(std::string("skipped ") + name + ": not a plain file\n"), std::string::npos) << said;
  }
  EXPECT_NE(said.find("skipped ONE.TXT: already listed\n"), std::string::npos) << said;
  EXPECT_NE(said.find("2 files listed in file area 1 (Files)\n"), std::string::npos) << said;
  // Again: nothing new.
  ASSERT_EQ(Import(in, report), 0);
  EXPECT_NE(ReadFile(report).find("0 files listed in file area 1"), std::string::npos) << ReadFile(report);
  EXPECT_EQ(AreaNames(), (std::vector<std::string>{"DATA.BIN", "NEW.TXT", "ONE.TXT", "SIX.TXT", "TWO.TXT",
                                                   "quoted.txt"}));
  EXPECT_EQ(ReadFile(AreaFile("NEW.TXT")), "new");
  EXPECT_NE(ReadFile(AreaFile("ONE.TXT")), "not the listed one");
  Caller c(board_.port());
  ToFileMenu(c, "Ivan");
  c.Line("l");
  std::string listing;
  ASSERT_TRUE(c.ExpectAfter("\r\n6 files.", &listing)) << c.pending();
  for (const char* entry : {"NEW.TXT                3 bytes  0 downloads\r\n    A new file\r\n",
                            "quoted.txt             6 bytes  0 downloads\r\n    Named in quotes\r\n",
                            "ONE.TXT             5000 bytes  0 downloads\r\n    The first\r\n"}) {
    EXPECT_NE(listing.find(entry), std::string::npos) << entry << " in\n" << listing;
  }
}

// Area 1 holds uploads until the sysop (security 99) releases them.
class HeldUploadsBoard : public TransferBoard {
 protected:
  HeldUploadsBoard() : TransferBoard("file_area = 1 | Files | hold\n") {}
};

TEST_F(HeldUploadsBoard, AnUploadIsShownToCallersOnlyOnceTheSysopReleasesIt) {
  const fs::path out = scratch_.Dir("out");
  WriteFile(out / "HELD.TXT", "for review");
  Caller ulla(board_.port());
  ToFileMenu(ulla, "Ulla");
  ASSERT_TRUE(StartUpload(ulla, "", "ZMODEM")) << ulla.pending();
  ASSERT_EQ(ulla.Transfer({kSz, "-b", "-q", "HELD.TXT"}, out.string()), 0);
  ASSERT_TRUE(ulla.Expect("Describe HELD.TXT")) << ulla.pending();
  ASSERT_TRUE(ulla.Expect("1: ")) << ulla.pending();
  ulla.Line("To be reviewed");
  ASSERT_TRUE(ulla.Expect("2: ")) << ulla.pending();
  ulla.Line("");
  ASSERT_TRUE(ulla.Expect("HELD.TXT is received; the sysop will review it before it is listed.")) << ulla.pending();
  EXPECT_EQ(ReadFile(AreaFile("HELD.TXT")), "for review");
  // Hidden from callers, the uploader too: not listed, not to be had, not theirs to release.
  ulla.Line("l");
  ASSERT_TRUE(ulla.Expect("SIX.TXT")) << ulla.pending();
  ASSERT_TRUE(ulla.Expect("\r\n4 files.")) << ulla.pending();
  ulla.Line("d");
  ASSERT_TRUE(ulla.Expect("File names to download")) << ulla.pending();
  ulla.Line("HELD.TXT");
  ASSERT_TRUE(ulla.Expect("HELD.TXT is not listed in Files.")) << ulla.pending();
  ulla.Line("r");
  ASSERT_TRUE(ulla.Expect("Only the sysop reviews uploads.")) << ulla.pending();
  {
    Caller sam(board_.port());
    ASSERT_TRUE(sam.SignUp("Sam", "password1")) << sam.pending();
    sam.Line("g");
    ASSERT_TRUE(sam.WaitClosed());
  }
  ASSERT_EQ(testsupport::SetSecurityLevel(board_.data_dir(), "Sam", 99), 0);
  Caller sam(board_.port());
  ASSERT_TRUE(sam.LogOn("Sam", "password1")) << sam.pending();
  sam.Line("f;l");
  ASSERT_TRUE(sam.Expect("10 bytes  0 downloads  (held for review)\r\n    To be reviewed\r\n")) << sam.pending();
  sam.Line("r");
  ASSERT_TRUE(sam.Expect("Release HELD.TXT (10 bytes) to callers? [Y]es, [N]o, [Q]uit: ")) << sam.pending();
  sam.Line("y");
  ASSERT_TRUE(sam.Expect("HELD.TXT is listed for callers.")) << sam.pending();
  ulla.Line("l");
  ASSERT_TRUE(ulla.Expect("HELD.TXT ")) << ulla.pending();
  ASSERT_TRUE(ulla.Expect(" 10 bytes  0 downloads\r\n    To be reviewed\r\n")) << ulla.pending();
  ASSERT_TRUE(ulla.Expect("\r\n5 files.")) << ulla.pending();
}

}  // namespace
