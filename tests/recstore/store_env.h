// Per-process setup for RECSTORE tests: a fresh temporary directory that
// becomes the current directory (where UDBINIT puts "dlock"), and helpers to
// give tests keyed-file numbers with lock tags.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace storetest {

// The process's directory (created and entered on first use) with UDBINIT
// done; child processes enter the directory given to them.
const std::string& ProcessDir();
void EnterDir(const std::string& dir);

// A fresh, empty subdirectory for one test.
std::string FreshDir(const std::string& name);

// Pool entries tagged with `tags`, given back on destruction.
class PoolFiles {
 public:
  explicit PoolFiles(std::vector<uint16_t> tags);
  ~PoolFiles();
  int16_t operator[](size_t i) const { return numbers_[i]; }

 private:
  std::vector<int16_t> numbers_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A redo log file holding `records` after its shared page (taken from
// `page`, zeros past its end).
std::vector<uint8_t> LogFile(const std::vector<uint8_t>& records,
                             const std::vector<uint8_t>& page = {});
// The bytes of a redo log file from its start record on.
std::vector<uint8_t> LogRecords(const std::vector<uint8_t>& file);
// A redo log file as a reboot finds it: its start record says it was begun
// in an earlier boot, so recovery replays it.
std::vector<uint8_t> BegunInAnEarlierBoot(const std::vector<uint8_t>& file);
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset);
uint16_t U16At(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace storetest
