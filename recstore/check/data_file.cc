// A data file read directly: header, free chain, records in use.
#include "recstore/check/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace storecheck {

using keyfile::HeaderImage;

namespace {

// Marks the first byte of a freed record; FollowFreeChain accepts a chain link only when this byte
// leads it, with the next position in the four bytes after.
constexpr uint8_t kFreedMark = 0xFF;

// A short read and a failed read (-1) both give false, so callers never work on a partly filled
// buffer.
bool ReadFully(int fd, void* buffer, size_t length, off_t offset) {
  return pread(fd, buffer, length, offset) == static_cast<ssize_t>(length);
}

}  // namespace

bool ReadHeaderImage(const std::string& path, HeaderImage* h, uint64_t* file_size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  // When fstat fails, st stays zeroed, so the size reported is 0.
  const bool ok = fstat(fd, &st) == 0 && ReadFully(fd, h, sizeof *h, 0);
  *file_size = static_cast<uint64_t>(st.st_size);
  close(fd);
  return ok;
}

DataFile::~DataFile() {
  // Closes the file only when Load opened it.
  if (fd_ >= 0) close(fd_);
}

// Order matters: the header must pass CheckHeader before free_ is sized from its LogicalEnd, and
// the chain is followed before records in use are counted. A count that differs from the header is
// told, but Load still returns true.
bool DataFile::Load(const std::string& path, uint16_t record_length, Teller& tell) {
  // Read-write for a rebuild's count; a check also runs on files it may
  // only read.
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    tell.Tell("cannot be opened");
    return false;
  }
  if (!ReadFully(fd_, &header_, sizeof header_, 0)) {
    tell.Tell("header damaged: the file is shorter than its header");
    return false;
  }
  if (!CheckHeader(record_length, static_cast<uint64_t>(st.st_size), tell)) return false;
  // One flag per record slot; for example HeaderArea 256, 100-byte records and LogicalEnd 555 give
  // (555+1-256)/100 = 3 slots.
  free_.assign((header_.LogicalEnd + 1 - header_.HeaderArea) / record_length, false);
  FollowFreeChain(tell);
  in_use_ = 0;
  for (bool f : free_) in_use_ += f ? 0 : 1;
  if (header_.ActiveRecords != in_use_) {
    tell.Tell("counts differ: the header says " + std::to_string(header_.ActiveRecords) +
              " records in use, the file holds " + std::to_string(in_use_));
  }
  return true;
}

bool DataFile::CheckHeader(uint16_t record_length, uint64_t size, Teller& tell) const {
  const HeaderImage& h = header_;
  if (h.Magic != keyfile::kHeaderMagic || h.FileKind != keyfile::kDataFile ||
      h.RecordLength != record_length || h.HeaderArea != keyfile::DataHeaderArea(record_length)) {
    tell.Tell("header damaged: not a data file of " + std::to_string(record_length) +
              "-byte records");
    return false;
  }
  // LogicalEnd is the last byte of the last record, hence the +1; the first test keeps the
  // subtraction from wrapping below zero.
  if (h.LogicalEnd + 1 < h.HeaderArea || (h.LogicalEnd + 1 - h.HeaderArea) % record_length != 0) {
    tell.Tell("header damaged: the records end at byte " + std::to_string(h.LogicalEnd) +
              ", not at the end of a record");
    return false;
  }
  if (h.LogicalEnd >= size || h.PhysicalEnd < h.LogicalEnd) {
    tell.Tell("header damaged: the records end at byte " + std::to_string(h.LogicalEnd) +
              " of a file of " + std::to_string(size) + " bytes");
    return false;
  }
  return true;
}

// Marks the records on the free chain; at most one step per slot.
void DataFile::FollowFreeChain(Teller& tell) {
  uint32_t p = header_.FreeChain;
  for (uint32_t steps = 0; p != 0; ++steps) {
    const auto slot = SlotOf(p);
    uint8_t link[5] = {};
    if (!slot || !ReadFully(fd_, link, sizeof link, p) || link[0] != kFreedMark) {
      tell.Tell("the free chain points to position " + std::to_string(p) +
                ", which is not a freed record");
      return;
    }
    // A slot already marked means the chain came back to it; the step count stops a chain longer
    // than there are slots.
    if (free_[*slot] || steps > free_.size()) {
      tell.Tell("the free chain runs in a circle at position " + std::to_string(p));
      return;
    }
    free_[*slot] = true;
    // The next link is taken in the machine's byte order.
    std::memcpy(&p, link + 1, 4);
  }
}

std::optional<uint32_t> DataFile::SlotOf(uint32_t position) const {
  // Checking RecordLength for zero keeps the division below from failing. With HeaderArea 256 and
  // 100-byte records, 356 is slot 1, while 357 lies between records and gets nothing.
  if (position < header_.HeaderArea || RecordLength() == 0) return std::nullopt;
  const uint32_t offset = position - header_.HeaderArea;
  if (offset % RecordLength() != 0 || offset / RecordLength() >= Slots()) return std::nullopt;
  return offset / RecordLength();
}

bool DataFile::Read(uint32_t position, void* record) const {
  return ReadFully(fd_, record, RecordLength(), position);
}

bool DataFile::WriteActiveRecords(uint32_t count) const {
  // Needs the read-write open; after Load falls back to read-only, the write fails and this
  // returns false.
  return pwrite(fd_, &count, sizeof count, offsetof(HeaderImage, ActiveRecords)) ==
         static_cast<ssize_t>(sizeof count);
}

}  // namespace storecheck
