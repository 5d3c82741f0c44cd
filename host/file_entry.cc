/*
 * Adds a file entry in two steps. First, FDBADD stores the record numbered after the area's
 * highest FileKeyNumber. Then the entry is read back by name and its stamp and held flag are
 * written with FDBUPDATE.
 */
#include "host/file_entry.h"

#include <algorithm>

#include "recstore.h"

namespace host {

int16_t AddFileEntry(int16_t handle, const std::string& name, uint64_t size, const std::string& description,
                     int32_t stamp, bool held) {
  FileRecord last{};
  const int32_t number = FDBFINDSEQ(&last, kWalkLast, kFileByNumber, handle) == 0 ? last.FileKeyNumber + 1 : 1;
  FileRecord f{};
  // Copies at most the field size less one, so the zeroed record keeps a terminating NUL.
  memcpy(f.FileName, name.data(), std::min(name.size(), sizeof f.FileName - 1));
  f.FileKeyNumber = number;
  SetEntrySize(&f, size);
  f.FileTextLength = static_cast<uint16_t>(std::min<size_t>(description.size(), UINT16_MAX));
  if (const int16_t rc = FDBADD(&f, description.empty() ? nullptr : description.c_str(), handle); rc != 0) return rc;
  // FDBADD upper-cased the name in our copy: the stored record keeps the case.
  FileRecord stored{};
  if (const int16_t rc = FDBFIND(&stored, 0, name.c_str(), kFileByName, kFindEqual, handle); rc != 0) return rc;
  stored.FileStamp = stamp;
  stored.FileFlag = held ? kFileHeld : 0;
  return FDBUPDATE(&stored, handle);
}

}  // namespace host
