// A database's data file read directly (not through the keyed-file layer, so
// a damaged header is described rather than refused): its header, which
// record slots hold records in use and which are on the free chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recstore/check/teller.h"
#include "recstore/keyfile/header.h"

namespace storecheck {

// Reads the 128-byte header image of a file; false when the file cannot be
// opened or is shorter than that.
bool ReadHeaderImage(const std::string& path, keyfile::HeaderImage* h, uint64_t* file_size);

class DataFile {
 public:
  DataFile() = default;
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens the file and checks its header, free chain and count of records
  // in use; false when the records cannot be told apart (a damaged header),
  // with the reasons told.
  bool Load(const std::string& path, uint16_t record_length, Teller& tell);

  uint32_t Slots() const { return static_cast<uint32_t>(free_.size()); }
  bool InUse(uint32_t slot) const { return !free_[slot]; }
  uint32_t InUseCount() const { return in_use_; }
  uint16_t RecordLength() const { return header_.RecordLength; }
  uint32_t PositionOf(uint32_t slot) const { return header_.HeaderArea + slot * RecordLength(); }
  // The slot of a record position, if it is one.
  std::optional<uint32_t> SlotOf(uint32_t position) const;
  bool Read(uint32_t position, void* record) const;
  const keyfile::HeaderImage& Header() const { return header_; }
  // Writes the count of records in use into the header.
  bool WriteActiveRecords(uint32_t count) const;

 private:
  bool CheckHeader(uint16_t record_length, uint64_t size, Teller& tell) const;
  void FollowFreeChain(Teller& tell);

  int fd_ = -1;
  keyfile::HeaderImage header_{};
  std::vector<bool> free_;
  uint32_t in_use_ = 0;
};

}  // namespace storecheck
