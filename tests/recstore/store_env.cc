// Per-process setup for RECSTORE tests (see store_env.h).
#include "store_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"
#include "recstore/keyfile/redo_log.h"

namespace storetest {
namespace {
// The atexit handler may run after static strings are destroyed, so it reads the path from this
// plain array.
char process_dir[4096];
}  // namespace

void EnterDir(const std::string& dir) {
  // Child processes call this with the path they were given; failing to enter it aborts.
  if (chdir(dir.c_str()) != 0) abort();
}

const std::string& ProcessDir() {
  // Created, entered and initialised once per process; at exit the directory is removed with
  // everything in it.
  static const std::string dir = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/recstoreXXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    EnterDir(pattern);
    if (UDBINIT(60) != 0) abort();
    std::snprintf(process_dir, sizeof process_dir, "%s", pattern.c_str());
    // A lambda without captures converts to the function pointer atexit takes.
    atexit([] { std::filesystem::remove_all(process_dir); });
    return pattern;
  }();
  return dir;
}

// The process directory is set up on first call; an old subdirectory of the same name is removed,
// so the test starts empty.
std::string FreshDir(const std::string& name) {
  const std::string dir = ProcessDir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// numbers_ is sized to the tag count beforehand because TakePoolEntries fills that many numbers
// through its pointer.
PoolFiles::PoolFiles(std::vector<uint16_t> tags) : numbers_(tags.size()) {
  // Makes sure UDBINIT has run before pool entries are taken.
  ProcessDir();
  EXPECT_EQ(recstore::TakePoolEntries(static_cast<int>(tags.size()), numbers_.data()), 0);
  // Tags are given by position: the i-th number taken gets tags[i].
  for (size_t i = 0; i < tags.size(); ++i) recstore::Store().pool[numbers_[i]].tag = tags[i];
}

PoolFiles::~PoolFiles() {
  // Only entries whose file is still open are closed; all entries are given back either way.
  for (int16_t n : numbers_) {
    if (keyfile::FileDescriptor(n) >= 0) keyfile::KFCLOSE(n, 0);
  }
  recstore::GivePoolEntries(static_cast<int>(numbers_.size()), numbers_.data());
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);  // keeps the file's inode
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> LogFile(const std::vector<uint8_t>& records, const std::vector<uint8_t>& page) {
  namespace redo = keyfile::redo;
  // Copies at most kFirstRecordAt bytes of page, then pads with zeros to kFirstRecordAt, so
  // records start at that offset whatever the page's size; an empty page gives a zero page.
  std::vector<uint8_t> file(page.begin(), page.begin() + std::min<ptrdiff_t>(
                                                           static_cast<ptrdiff_t>(page.size()),
                                                           redo::kFirstRecordAt));
  file.resize(redo::kFirstRecordAt, 0);
  file.insert(file.end(), records.begin(), records.end());
  return file;
}

std::vector<uint8_t> LogRecords(const std::vector<uint8_t>& file) {
  const auto first = static_cast<size_t>(keyfile::redo::kFirstRecordAt);
  // A file no longer than the shared page holds no records, giving an empty vector.
  if (file.size() <= first) return {};
  return {file.begin() + static_cast<ptrdiff_t>(first), file.end()};
}

std::vector<uint8_t> BegunInAnEarlierBoot(const std::vector<uint8_t>& file) {
  namespace redo = keyfile::redo;
  const std::vector<uint8_t> log = LogRecords(file);
  const auto records = redo::Parse(log);
  // Returned unchanged when no records parse or the first is not a start record.
  if (records.empty() || records[0].kind != redo::Kind::kStart) return file;
  std::vector<uint8_t> out;
  // A new start record with a different path but the old record's epoch.
  redo::Encode(redo::Kind::kStart, "an earlier boot", 0, 0, {}, out, records[0].epoch);
  // The old start record's size, header plus path; everything after it is copied behind the new
  // record.
  const size_t first = redo::kRecordHeaderSize + records[0].path.size();
  out.insert(out.end(), log.begin() + static_cast<ptrdiff_t>(first), log.end());
  return LogFile(out, file);
}

// Host byte order; the caller must keep offset+4 within bytes, as nothing checks it.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

uint16_t U16At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint16_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 2);
  return v;
}

}  // namespace storetest
