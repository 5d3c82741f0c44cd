// recstore-check across processes: a store filled through librecstore.so in
// this process, damaged byte by byte, then checked (and rebuilt) by the tool
// in a process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "records.h"
#include "recstore.h"

namespace {

namespace fs = std::filesystem;

// Record counts shared by FilledStore and ExpectEveryRecordFindable: both loops read these, so the
// store that is written and the records looked up always agree.
constexpr int kUsers = 300;
constexpr int kMessages = 200;
constexpr int kFiles = 120;
// The damage cases edit files named mdb001… and fdb002…, so these area numbers and those names
// have to change together.
constexpr int kMessageArea = 1;
constexpr int kFileArea = 2;
// FirstLeaf walks index files in blocks of this size.
constexpr uint32_t kNodeSize = 512;
// Compared with the first two bytes of each block, read in host byte order.
constexpr uint16_t kLeafTag = 0x4E4C;

// status stays -1 when popen fails or the tool does not exit normally; output holds only the
// tool's standard output, as popen with "r" does not capture standard error.
struct ToolRun {
  int status = -1;
  std::string output;
};

// Each argument is wrapped in single quotes for the shell, so an argument that itself holds a
// quote would split the command; with no arguments the tool runs without a directory.
ToolRun RunTool(const std::vector<std::string>& args) {
  std::string command = RECSTORE_CHECK_PATH;
  for (const auto& a : args) command += " '" + a + "'";
  ToolRun run;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  // pclose returns a wait status, decoded here into the tool's exit code.
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Pads the index to three digits by keeping the last three of 1000+i: i=7 gives "1007", then
// "007", so "User007"; names stay distinct for every i below 9000.
std::string UserName(int i) { return "User" + std::to_string(1000 + i).substr(1); }
// Gives FILE0.ZIP up to FILE119.ZIP for the kFiles files.
std::string FileName(int i) { return "FILE" + std::to_string(i) + ".ZIP"; }

// The process's own directory: UDBINIT puts the lock file in the current one.
const std::string& ProcessDir() {
  // Runs once per process: makes a unique temporary directory, enters it and calls UDBINIT; any
  // failure aborts, because no test could run without it.
  static const std::string dir = [] {
    std::string pattern = fs::temp_directory_path().string() + "/storecheckXXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) abort();
    if (UDBINIT(20) != 0) abort();
    return pattern;
  }();
  return dir;
}

// A data directory with a user database, a message area and a file area,
// every handle closed again.
std::string FilledStore(const std::string& name) {
  // Whatever an earlier run left under this name is removed first, so every case starts from empty
  // files.
  const std::string dir = ProcessDir() + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  int16_t h = -1;
  // Create flag 1 makes the files; each database is closed before the next is opened, so no handle
  // of this process is open when the tool runs.
  EXPECT_EQ(UDBOPEN(dir.c_str(), 1, 0, &h), 0);
  for (int i = 0; i < kUsers; ++i) {
    UserRecord u{};
    std::snprintf(u.UserName, sizeof u.UserName, "%s", UserName(i).c_str());
    EXPECT_EQ(UDBADDUSER(&u, h), 0);
  }
  UDBCLOSE(h);
  EXPECT_EQ(MDBOPEN(dir.c_str(), kMessageArea, 1, &h), 0);
  for (int i = 0; i < kMessages; ++i) {
    MessageRecord m{};
    // Key names cycle through seven users, so the name key repeats while the message numbers the
    // adds take stay distinct.
    std::snprintf(m.MsgKeyName, sizeof m.MsgKeyName, "%s", UserName(i % 7).c_str());
    const std::string body = "Body of message " + std::to_string(i + 1);
    // The length passed with the body is its size without the terminating zero.
    m.MsgTextLength = static_cast<uint16_t>(body.size());
    EXPECT_EQ(MDBADD(&m, body.c_str(), h), 0);
  }
  MDBCLOSE(h);
  EXPECT_EQ(FDBOPEN(dir.c_str(), kFileArea, 1, &h), 0);
  for (int i = 0; i < kFiles; ++i) {
    FileRecord f{};
    std::snprintf(f.FileName, sizeof f.FileName, "%s", FileName(i).c_str());
    // The key number repeats every ten files, so only the names are unique.
    f.FileKeyNumber = i % 10;
    f.FileTextLength = 4;
    EXPECT_EQ(FDBADD(&f, "desc", h), 0);
  }
  FDBCLOSE(h);
  return dir;
}

// Every record is found again through the exports, by each database's key.
void ExpectEveryRecordFindable(const std::string& dir) {
  int16_t h = -1;
  // Opened without create, so a missing database fails here instead of yielding empty files.
  ASSERT_EQ(UDBOPEN(dir.c_str(), 0, 0, &h), 0);
  UserRecord u{};
  for (int i = 0; i < kUsers; ++i) EXPECT_EQ(UDBFINDUSER(&u, 0, UserName(i).c_str(), 0, h), 0) << i;
  UDBCLOSE(h);
  ASSERT_EQ(MDBOPEN(dir.c_str(), kMessageArea, 0, &h), 0);
  MessageRecord m{};
  // Messages are looked up by the numbers 1..kMessages, the numbers the adds in FilledStore are
  // expected to have taken.
  for (int32_t n = 1; n <= kMessages; ++n) {
    EXPECT_EQ(MDBFIND(&m, 0, &n, kMessageByNumber, kFindEqual, h), 0) << n;
  }
  MDBCLOSE(h);
  ASSERT_EQ(FDBOPEN(dir.c_str(), kFileArea, 0, &h), 0);
  FileRecord f{};
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(FDBFIND(&f, 0, FileName(i).c_str(), kFileByName, kFindEqual, h), 0) << i;
  }
  FDBCLOSE(h);
}

std::vector<uint8_t> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The offset of the first leaf node of an index file holding at least two
// entries.
size_t FirstLeaf(const std::vector<uint8_t>& idx) {
  // Skips the first block and visits only whole blocks; the entry count is the 16-bit value two
  // bytes into the block.
  for (size_t at = kNodeSize; at + kNodeSize <= idx.size(); at += kNodeSize) {
    uint16_t tag, count;
    std::memcpy(&tag, &idx[at], 2);
    std::memcpy(&count, &idx[at + 2], 2);
    if (tag == kLeafTag && count >= 2) return at;
  }
  // ADD_FAILURE fails the test but lets it go on, so the caller's edit then lands relative to
  // offset 0.
  ADD_FAILURE() << "no leaf";
  return 0;
}

// Damage done to one file; the tool must name the file and say `words`.
struct Damage {
  const char* name;
  const char* file;
  std::function<void(std::vector<uint8_t>&)> change;
  const char* words;
};

// gtest calls this to print a parameter, rather than dumping the bytes of the std::function.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name << " in " << d.file; }

const std::vector<Damage>& IndexDamages() {
  // A function-local static, built on first use and alive for the whole run, so ValuesIn can read
  // it when the suite is instantiated.
  static const std::vector<Damage> damages = {
      {"UserKeyToANonRecordPosition", "userdb.idx",
       [](std::vector<uint8_t>& b) {
         // The edits below are relative to the first leaf that has at least two entries.
         const size_t leaf = FirstLeaf(b);
         const uint32_t bad = 5;  // inside the header area
         // Overwrites the four bytes at leaf+16 with that position.
         std::memcpy(&b[leaf + 8 + 8], &bad, 4);
       },
       "not a record position"},
      {"MessageNumberKeyLost", "mdb001b.idx",
       [](std::vector<uint8_t>& b) { b[FirstLeaf(b) + 2] -= 1; },  // the leaf's last entry goes
       "has no key in the index"},
      {"FileNameKeyChanged", "fdb002b.idx",
       // The name's last (padding) byte: the keys stay in order.
       [](std::vector<uint8_t>& b) { b[FirstLeaf(b) + 8 + 13] ^= 0x01; },
       "does not match its record"},
      {"UserCountInTheHeader", "userdb.dat",
       [](std::vector<uint8_t>& b) { b[24] += 1; },
       "counts differ"},
      {"MessageIndexHeader", "mdb001a.idx",
       [](std::vector<uint8_t>& b) { b[84] ^= 0xFF; },
       "header damaged"},
  };
  return damages;
}

// Value-parameterised suite: each Damage becomes one test.
class StoreCheck : public ::testing::TestWithParam<Damage> {};

TEST(StoreCheckTool, AWholeStoreIsAllGood) {
  const std::string dir = FilledStore("clean");
  // A directory as the only argument checks without rebuilding; exit status 0 means nothing was
  // found.
  const ToolRun run = RunTool({dir});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("3 databases, all good"), std::string::npos) << run.output;
}

TEST(StoreCheckTool, CannotRunOnAMissingDirectory) {
  // Status 2 means the tool could not run: a missing directory and no argument at all both give
  // it, unlike the 1 given for damage.
  EXPECT_EQ(RunTool({ProcessDir() + "/nothing-here"}).status, 2);
  EXPECT_EQ(RunTool({}).status, 2);
}

TEST_P(StoreCheck, DamageIsNamedAndRebuildMakesEveryRecordFindable) {
  const Damage& d = GetParam();
  // Each case fills its own directory, named after the case.
  const std::string dir = FilledStore(d.name);
  const std::string path = dir + "/" + d.file;
  std::vector<uint8_t> bytes = Read(path);
  // The file is read whole, changed in memory and written back under the same path.
  d.change(bytes);
  Write(path, bytes);

  const ToolRun found = RunTool({dir});
  // Status 1 means damage was found; the output must name the file after "damaged: " and contain
  // the case's words.
  EXPECT_EQ(found.status, 1) << found.output;
  EXPECT_NE(found.output.find(std::string("damaged: ") + d.file), std::string::npos) << found.output;
  EXPECT_NE(found.output.find(d.words), std::string::npos) << found.output;

  // After --rebuild exits 0, a plain check must pass and the library itself must find every
  // record.
  const ToolRun rebuilt = RunTool({dir, "--rebuild"});
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.output;
  const ToolRun again = RunTool({dir});
  EXPECT_EQ(again.status, 0) << again.output;
  ExpectEveryRecordFindable(dir);
}

// The name generator turns each case's name into its test name, so names must be valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Damages, StoreCheck, ::testing::ValuesIn(IndexDamages()),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage the records themselves carry is told, and a rebuild of the indexes
// cannot mend it.
TEST(StoreCheckTool, DamageInTheDataIsToldAndOutlivesARebuild) {
  // Unlike Damage, change receives the file's path, so it can also resize the file.
  struct Case {
    const char* file;
    std::function<void(const std::string&)> change;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"mdb001.txt", [](const std::string& p) { fs::resize_file(p, 100); },
       "text offset beyond the text file"},
      {"fdb002.dat", [](const std::string& p) {
         auto b = Read(p);
         b[84] ^= 0xFF;  // the layer's mark
         Write(p, b);
       },
       "header damaged"},
  };
  for (const Case& c : cases) {
    const std::string dir = FilledStore(std::string("data-") + c.file);
    c.change(dir + "/" + c.file);
    // A plain check and --rebuild must both report the damage with status 1: rebuilding indexes
    // does not mend the data files.
    for (const char* mode : {"", "--rebuild"}) {
      // An empty mode is left out rather than passed as an empty quoted argument.
      const ToolRun run = *mode ? RunTool({dir, mode}) : RunTool({dir});
      EXPECT_EQ(run.status, 1) << c.file << " " << mode << run.output;
      EXPECT_NE(run.output.find(std::string("damaged: ") + c.file), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(c.words), std::string::npos) << run.output;
    }
  }
}

// A missing index is damage; the rebuild writes it anew.
TEST(StoreCheckTool, AMissingIndexIsRebuilt) {
  const std::string dir = FilledStore("missing");
  // Removes one index of the file area while its data file stays.
  fs::remove(dir + "/fdb002a.idx");
  const ToolRun found = RunTool({dir});
  EXPECT_EQ(found.status, 1);
  EXPECT_NE(found.output.find("fdb002a.idx: the index file is missing"), std::string::npos)
      << found.output;
  EXPECT_EQ(RunTool({dir, "--rebuild"}).status, 0);
  EXPECT_EQ(RunTool({dir}).status, 0);
  // The rebuilt index must serve lookups through the library, not only pass the tool's check.
  ExpectEveryRecordFindable(dir);
}

}  // namespace
