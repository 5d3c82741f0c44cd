// Text line lists: reading text files into lists, joining lists into text
// buffers, releasing both.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "linesvc.h"
#include "platform/lowmem.h"

namespace {

namespace fs = std::filesystem;

class LineListTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/linelistXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    FREELNTYPE(list_);
    fs::remove_all(dir_);
  }

  std::string File(const std::string& bytes) {
    const std::string path = dir_ + "/text" + std::to_string(files_++);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Reads `bytes` as a file; the list is kept in list_.
  int16_t Read(const std::string& bytes, int16_t maxLength = 70, int16_t maxLines = 10,
               int16_t allowEscape = 0) {
    FREELNTYPE(list_);
    list_ = reinterpret_cast<LNTYPE*>(0x1);  // must be overwritten
    status_ = 99;
    count_ = -99;
    return FILETOLNTYPE(&list_, File(bytes).c_str(), maxLength, maxLines, allowEscape, &status_,
                        &count_);
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const LNTYPE* n = list_; n != nullptr; n = n->NextLine.get()) {
      EXPECT_EQ(static_cast<size_t>(n->LineLength), strlen(n->LineText));
      EXPECT_TRUE(platform::IsLowAddress(n));
      out.emplace_back(n->LineText);
    }
    return out;
  }

  std::string dir_;
  int files_ = 0;
  LNTYPE* list_ = nullptr;
  int16_t status_ = 0;
  int16_t count_ = 0;
};

TEST_F(LineListTest, ReadsTextFilesIntoLines) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"abc\r\ndef\n", {"abc", "def"}},
      {"abc\n\nlast", {"abc", "", "last"}},  // no final line end keeps the last character
      {"high \x80\xe9\xff\n", {"high \x80\xe9\xff"}},
      {"one\ntwo\x1a\tthree\n", {"one", "two"}},  // nothing after Ctrl-Z is read
      {"\x1a\x01", {}},
      {std::string(72, 'x') + "\n", {std::string(72, 'x')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.bytes), 0) << c.bytes;
    EXPECT_EQ(status_, 0) << c.bytes;
    EXPECT_EQ(count_, static_cast<int16_t>(c.lines.size())) << c.bytes;
    EXPECT_EQ(Lines(), c.lines) << c.bytes;
  }
}

TEST_F(LineListTest, RejectsWhatDoesNotBelongInMessageText) {
  struct Case {
    std::string bytes;
    int16_t maxLength, maxLines, allowEscape, status;
  } cases[] = {
      {"tab\there\n", 70, 10, 0, -2},
      {"lone\rcr\n", 70, 10, 0, -2},
      {"\x01\n", 70, 10, 1, -2},
      {"esc\x1b[1m\n", 70, 10, 0, -2},
      {std::string(73, 'x') + "\n", 70, 10, 0, -3},
      {std::string(74, 'x'), 100, 10, 0, -3},  // a node holds 73 whatever maxLength says
      {"a\nb\nc\n", 70, 2, 0, -4},
      {"a\nb\tc\n", 70, 1, 0, -4},  // the extra line is counted even when refused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.bytes, c.maxLength, c.maxLines, c.allowEscape), 2) << c.bytes;
    EXPECT_EQ(status_, c.status) << c.bytes;
    EXPECT_EQ(list_, nullptr) << c.bytes;
    EXPECT_EQ(count_, -99) << c.bytes;  // not written
  }
}

TEST_F(LineListTest, LimitsAreInclusive) {
  EXPECT_EQ(Read("a\nb\nc\n", 70, 3), 0);
  EXPECT_EQ(count_, 3);
  EXPECT_EQ(Read(std::string(73, 'x'), 71), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{std::string(73, 'x')});
  EXPECT_EQ(Read("esc\x1b[1m\n", 70, 10, 1), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{"esc\x1b[1m"});
}

TEST_F(LineListTest, AMissingFileCannotBeOpened) {
  LNTYPE* list = reinterpret_cast<LNTYPE*>(0x1);
  int16_t status = 0, count = -99;
  EXPECT_EQ(FILETOLNTYPE(&list, (dir_ + "/none").c_str(), 70, 10, 0, &status, &count), 1);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, -99);
}

TEST_F(LineListTest, JoinsLinesWithCrLf) {
  ASSERT_EQ(Read("abc\n\n"), 0);
  int16_t count = 0, length = 0;
  char* text = nullptr;
  EXPECT_EQ(LNTYPETOTXT(&count, &length, list_, &text), 7);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(count, 2);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc\r\n\r\n");
  // The buffer is 100 bytes larger than its text: all of it may be written.
  memset(text, 'z', 107);
  EXPECT_EQ(FREETXTBUFF(text), 1);

  count = -99;
  length = 5;
  text = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(LNTYPETOTXT(&count, &length, nullptr, &text), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(count, -99);
}

TEST_F(LineListTest, FreeingNothingIsFine) {
  EXPECT_EQ(FREELNTYPE(nullptr), 1);
  EXPECT_EQ(FREETXTBUFF(nullptr), 1);
}

// Takes every low address and every block left in the pool. The kernel picks
// a random starting point for each low mapping, so probing with mmap until it
// fails can leave holes below that point; instead every hole below 2 GiB that
// /proc/self/maps shows is covered with a fixed, inaccessible mapping.
void UseUpLowMemory() {
  std::ifstream maps_file("/proc/self/maps");
  const std::string maps((std::istreambuf_iterator<char>(maps_file)), std::istreambuf_iterator<char>());
  std::vector<std::pair<uintptr_t, uintptr_t>> used;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    if (sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2) used.emplace_back(start, end);
  }
  constexpr uintptr_t kLowEnd = 0x80000000u;
  uintptr_t hole = 0x10000;  // below the lowest address a process may map
  auto fill = [](uintptr_t from, uintptr_t to) {
    for (uintptr_t page = from; page < to;) {
      // a page the kernel refuses (below its minimum address) is skipped
      void* p = mmap(reinterpret_cast<void*>(page), to - page, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
      if (p != MAP_FAILED) break;
      page += 4096;
    }
  };
  for (const auto& [start, end] : used) {
    if (start >= kLowEnd) break;
    if (start > hole) fill(hole, start);
    hole = std::max(hole, end);
  }
  if (hole < kLowEnd) fill(hole, kLowEnd);
  while (platform::LowAlloc(sizeof(LNTYPE)) != nullptr) {
  }
}

void ReadWithoutMemory(const std::string& path) {
  UseUpLowMemory();
  dup2(2, 1);  // the death-test child reports what reaches stderr
  LNTYPE* list = nullptr;
  int16_t status = 0;
  int16_t count = 0;
  FILETOLNTYPE(&list, path.c_str(), 70, 10, 0, &status, &count);
  _exit(0);
}

// With no low memory left, the first node ends the process with the
// message on standard output.
TEST_F(LineListTest, NoMemoryForANodeEndsTheProcess) {
  const std::string path = File("text\n");
  EXPECT_EXIT(ReadWithoutMemory(path), testing::ExitedWithCode(1),
              "\nError: Could not allocate text space\n");
}

}  // namespace
