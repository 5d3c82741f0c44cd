// What the board keeps in a file entry's bytes that are its own: the file's
// size (bytes 18-21, as the record's other numbers, little-endian), the time
// it was listed (FileStamp), the downloads (FileCount) and whether it waits
// for the sysop's review (FileFlag).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "records.h"

namespace host {

constexpr uint8_t kFileHeld = 0x01;  // an upload the sysop has not released yet

inline uint32_t EntrySize(const FileRecord& f) {
  uint32_t size;
  memcpy(&size, f.Reserved18, sizeof size);
  return size;
}

inline void SetEntrySize(FileRecord* f, uint64_t size) {
  const uint32_t kept = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  memcpy(f->Reserved18, &kept, sizeof kept);
}

inline bool EntryHeld(const FileRecord& f) { return (f.FileFlag & kFileHeld) != 0; }

inline std::string EntryName(const FileRecord& f) { return std::string(f.FileName, strnlen(f.FileName, sizeof f.FileName)); }

// Adds an entry (numbered after the area's last) with its description; the
// stamp, size and held flag are written back after FDBADD, which clears the
// stamp and flag. The store's result code.
int16_t AddFileEntry(int16_t handle, const std::string& name, uint64_t size, const std::string& description,
                     int32_t stamp, bool held);

}  // namespace host
