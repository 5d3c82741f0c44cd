// File databases: one per area, 100-byte records indexed by number (with the
// record position appended) and by upper-case name, descriptions in a side
// text file. What they share with the message databases is in area.h.
#include <array>
#include <cstring>

#include "recstore.h"
#include "recstore/area.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"
#include "recstore/record_keys.h"

namespace recstore {
namespace {

using namespace keyfile;

constexpr uint16_t kNumberKeyLength = 8;
constexpr uint16_t kNameKeyLength = 14;
constexpr size_t kNumberPartLength = 4;  // of a found number key, before the position

// Index a holds number keys, index b name keys. Area n's tags are 4n + 751 on.
constexpr AreaKind kFileArea = {.prefix = "fdb",
                                .record_length = 100,
                                .data_extension = 200,
                                .key_length_a = kNumberKeyLength,
                                .key_length_b = kNameKeyLength,
                                .first_tag = 751};
static_assert(kFileByNumber == kAreaIndexA && kFileByName == kAreaIndexB);

// Adds a stored file's keys: its number, then its name in upper case. The
// name is upper-cased in the caller's buffer after the write, so the stored
// record keeps the caller's case.
int16_t AddFileKeys(const FileSlot& s, FileRecord& record, AddInProgress& add) {
  const auto number_key = FileRecordNumberKey(record);
  if (int16_t rc = add.AddKey(s.files[kAreaIndexA], number_key.data(), number_key.size());
      rc != kStoreOk) {
    return rc;
  }
  auto* name = reinterpret_cast<uint8_t*>(record.FileName);
  ToUpperAscii(name, sizeof record.FileName);
  return add.AddKey(s.files[kAreaIndexB], name, kNameKeyLength);
}

// Adds a file entry whole, under the area's add lock: a step that fails
// takes back what the add had written.
int16_t AddFile(FileSlot& s, FileRecord& record, const char* text) {
  const AddLock lock(s.files[kAreaIndexA]);
  if (lock.Result() != kStoreOk) return lock.Result();
  const uint32_t q = KFNEWREC(s.files[kAreaData]);
  if (q == 0) return ErrorCode();
  AddInProgress add(s.files[kAreaData]);
  add.Allocated(q);
  record.FileTextOffset =
      AppendBody(s.text_fd, text, record.FileTextLength, record.FileTextOffset, add);
  record.FileCount = 0;
  record.FileStamp = 0;
  record.FileFlag = 0;
  int16_t rc = KFWRITEREC(s.files[kAreaData], q, &record);
  if (rc == kStoreOk) rc = AddFileKeys(s, record, add);
  return rc == kStoreOk ? add.Finish() : add.Fail(rc);
}

// The find of a number. An equal find takes the entry with that number at
// the lowest record position.
uint32_t FindNumber(const FileSlot& s, const void* key, int16_t mode) {
  int32_t number = 0;
  if (key != nullptr) std::memcpy(&number, key, sizeof number);
  const auto number_key = NumberKey(number);
  if (mode != kFindEqual) return FindByMode(s.files[kAreaIndexA], number_key.data(), mode);
  std::array<uint8_t, kFoundKeySize> found{};
  const uint32_t p = KFGTE(s.files[kAreaIndexA], number_key.data(), found.data());
  if (p != 0 && std::memcmp(found.data(), number_key.data(), kNumberPartLength) != 0) return 0;
  return p;
}

uint32_t FindName(const FileSlot& s, const char* name, int16_t mode) {
  const auto name_key = FileNameKey(name);
  return FindByMode(s.files[kAreaIndexB], name_key.data(), mode);
}

}  // namespace
}  // namespace recstore

using namespace recstore;

extern "C" int16_t FDBOPEN(const char* dir, int16_t area, int16_t create, int16_t* handle) {
  StoreGuard guard;
  return OpenArea(kFileArea, Store().files, dir, area, create, handle);
}

extern "C" int16_t FDBCLOSE(int16_t handle) {
  StoreGuard guard;
  return CloseArea(OpenFileSlot(handle));
}

extern "C" int16_t FDBADD(void* record_buffer, const char* text, int16_t handle) {
  return DurableWrite([&]() -> int16_t {
    FileSlot* s = OpenFileSlot(handle);
    if (s == nullptr) return kStoreNoSlot;
    return AddFile(*s, *static_cast<FileRecord*>(record_buffer), text);
  });
}

extern "C" int16_t FDBUPDATE(const void* record_buffer, int16_t handle) {
  return DurableWrite([&]() -> int16_t {
    FileSlot* s = OpenFileSlot(handle);
    if (s == nullptr) return kStoreNoSlot;
    const auto& record = *static_cast<const FileRecord*>(record_buffer);
    char name[sizeof record.FileName + 1] = {};
    std::memcpy(name, record.FileName, sizeof record.FileName);
    const auto key = FileNameKey(name);
    const uint32_t p = KFEQUAL(s->files[kAreaIndexB], key.data());
    return RewriteFoundRecord(s->files[kAreaData], p, &record);
  });
}

extern "C" int16_t FDBREADTEXT(const void* record_buffer, void* buffer, int16_t handle) {
  StoreGuard guard;
  const auto& record = *static_cast<const FileRecord*>(record_buffer);
  return ReadAreaText(Store().files, handle, record.FileTextOffset, record.FileTextLength, buffer);
}

extern "C" int16_t FDBFIND(void* record, int16_t, const void* key, int16_t kind, int16_t mode,
                           int16_t handle) {
  StoreGuard guard;
  FileSlot* s = OpenFileSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  if (kind != kFileByNumber && kind != kFileByName) return kStoreFailed;
  const uint32_t p = kind == kFileByNumber ? FindNumber(*s, key, mode)
                                           : FindName(*s, static_cast<const char*>(key), mode);
  return ReadFoundRecord(s->files[kAreaData], p, record);
}

extern "C" int16_t FDBFINDSEQ(void* record, int16_t op, int16_t index, int16_t handle) {
  StoreGuard guard;
  return WalkArea(OpenFileSlot(handle), op, index, record);
}
