// File databases: one per area, 100-byte records indexed by number (with the
// record position appended) and by upper-case name, descriptions in a side
// text file.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"
#include "recstore/userrec.h"

namespace recstore {
namespace {

using namespace keyfile;

constexpr uint16_t kFileRecordLength = 100;
constexpr uint16_t kFileDataExtension = 200;
constexpr uint16_t kNumberKeyLength = 8;
constexpr uint16_t kNameKeyLength = 14;
constexpr uint16_t kIndexExtension = 4096;
enum { kData = 0, kIndexA = kFileByNumber, kIndexB = kFileByName };

std::string AreaName(const char* dir, int16_t area, const char* suffix) {
  return AreaFileName(dir, "fdb", area, suffix);
}

std::array<uint16_t, 4> AreaTags(int16_t area) {
  const uint16_t first = static_cast<uint16_t>(4 * area + 751);
  return {first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2),
          static_cast<uint16_t>(first + 3)};
}

// At most 13 characters of the name in upper case, zero-filled to 14 bytes.
std::array<uint8_t, 14> FileNameKey(const char* name) {
  auto key = CopiedName<14>(name, 13);
  ToUpperAscii(key.data(), key.size());
  return key;
}

}  // namespace
}  // namespace recstore

using namespace recstore;

extern "C" int16_t FDBOPEN(const char* dir, int16_t area, int16_t create, int16_t* handle) {
  StoreGuard guard;
  const int slot = FreeSlot(Store().files);
  if (slot < 0) return kStoreNoSlot;
  if (handle == nullptr) return kStoreFailed;
  const KeyedFilePlan plans[] = {
      {AreaName(dir, area, ".dat"), false, kFileRecordLength, false, kFileDataExtension,
       kModeShared},
      {AreaName(dir, area, "a.idx"), true, kNumberKeyLength, true, kIndexExtension, kModeShared},
      {AreaName(dir, area, "b.idx"), true, kNameKeyLength, false, kIndexExtension, kModeShared},
  };
  return OpenAreaSlot(Store().files, slot, plans, AreaTags(area), create != 0,
                      AreaName(dir, area, ".txt"), handle);
}

extern "C" int16_t FDBCLOSE(int16_t handle) {
  StoreGuard guard;
  FileSlot* s = OpenFileSlot(handle);
  if (s == nullptr) return kStoreOk;
  CloseAreaSlot(s);
  return kStoreOk;
}

extern "C" int16_t FDBADD(void* record_buffer, const char* text, int16_t handle) {
  StoreGuard guard;
  FileSlot* s = OpenFileSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  auto& record = *static_cast<FileRecord*>(record_buffer);
  const uint32_t q = KFNEWREC(s->files[kData]);
  if (q == 0) return ErrorCode();
  if (text != nullptr && record.FileTextLength != 0 && s->text_fd >= 0) {
    const int64_t at = AppendText(s->text_fd, text, record.FileTextLength);
    if (at >= 0) record.FileTextOffset = static_cast<int32_t>(at);
  }
  record.FileCount = 0;
  record.FileStamp = 0;
  record.FileFlag = 0;
  int16_t rc = KFWRITEREC(s->files[kData], q, &record);
  if (rc == kStoreOk) {
    const auto key = NumberKey(record.FileKeyNumber);
    rc = KFADDKEY(s->files[kIndexA], key.data(), q, 0);
  }
  if (rc == kStoreOk) {
    // Upper-cased after the write: the stored record keeps the caller's case.
    auto* name = reinterpret_cast<uint8_t*>(record.FileName);
    ToUpperAscii(name, sizeof record.FileName);
    rc = KFADDKEY(s->files[kIndexB], name, q, 0);
  }
  KFLOCKREC(s->files[kData], 0, q);
  return rc;
}

extern "C" int16_t FDBUPDATE(const void* record_buffer, int16_t handle) {
  StoreGuard guard;
  FileSlot* s = OpenFileSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  const auto& record = *static_cast<const FileRecord*>(record_buffer);
  char name[sizeof record.FileName + 1] = {};
  std::memcpy(name, record.FileName, sizeof record.FileName);
  const auto key = FileNameKey(name);
  const uint32_t p = KFEQUAL(s->files[kIndexB], key.data());
  if (p == 0) return NothingFoundResult();
  KFLOCKREC(s->files[kData], 3, p);
  const int16_t rc = KFWRITEREC(s->files[kData], p, &record);
  KFLOCKREC(s->files[kData], 0, p);
  return rc;
}

extern "C" int16_t FDBREADTEXT(const void* record_buffer, void* buffer, int16_t handle) {
  StoreGuard guard;
  const auto& record = *static_cast<const FileRecord*>(record_buffer);
  if (record.FileTextLength == 0) return kStoreOk;
  if (handle < 0 || handle >= kSlotsPerKind) return kStoreNoSlot;
  return ReadBody(Store().files[handle].text_fd, record.FileTextOffset, record.FileTextLength,
                  buffer);
}

extern "C" int16_t FDBFIND(void* record, int16_t, const void* key, int16_t kind, int16_t mode,
                           int16_t handle) {
  StoreGuard guard;
  FileSlot* s = OpenFileSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  if (kind != kFileByNumber && kind != kFileByName) return kStoreFailed;
  uint32_t p = 0;
  if (kind == kFileByNumber) {
    int32_t number = 0;
    if (key != nullptr) std::memcpy(&number, key, sizeof number);
    const auto number_key = NumberKey(number);
    if (mode == kFindEqual) {
      // The entry with that number at the lowest record position.
      std::array<uint8_t, kFoundKeySize> found{};
      p = KFGTE(s->files[kIndexA], number_key.data(), found.data());
      if (p != 0 && std::memcmp(found.data(), number_key.data(), 4) != 0) p = 0;
    } else {
      p = FindByModeOn(s->files[kIndexA], number_key.data(), mode);
    }
  } else {
    const auto name_key = FileNameKey(static_cast<const char*>(key));
    p = FindByModeOn(s->files[kIndexB], name_key.data(), mode);
  }
  if (p == 0) return NothingFoundResult();
  return KFREADREC(s->files[kData], p, record);
}

extern "C" int16_t FDBFINDSEQ(void* record, int16_t op, int16_t index, int16_t handle) {
  StoreGuard guard;
  FileSlot* s = OpenFileSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  if (op < kWalkFirst || op > kWalkLast) return kStorePoolExhausted;
  if (index != kFileByNumber && index != kFileByName) return keyfile::kErrBadFileNumber;
  return FindSequential(s->files[kData], s->files[index], op, record);
}
