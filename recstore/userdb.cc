// The user database: 2048-byte user records with a unique index on the user
// key and an optional auxiliary index over any field.
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "recstore.h"
#include "recstore/area.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"
#include "recstore/record_keys.h"

namespace recstore {
namespace {

using namespace keyfile;

constexpr uint16_t kUserRecordLength = 2048;
constexpr uint16_t kUserDataExtension = 4096;
constexpr uint16_t kUserDataOpenMode = 0x81;
constexpr uint16_t kUserKeyLength = 8;
constexpr uint16_t kIndexExtension = 4096;
constexpr uint16_t kAuxExtension = 128;
constexpr size_t kAuxRecordBuffer = 2176;
constexpr std::array<uint16_t, 3> kUserTags = {1, 2, 3};
enum { kData = 0, kNameIndex = kUserIndexName, kAuxIndex = kUserIndexAux };

// The slot's index file for a walk (kUserIndexName or kUserIndexAux), or -1.
int16_t WalkIndex(const UserSlot& slot, int16_t index) {
  return index == kUserIndexName || index == kUserIndexAux ? slot.files[index] : -1;
}

// Drops the auxiliary index of a slot: its keyed file and its temporary file.
void DropAuxIndex(UserSlot& slot) {
  if (FileDescriptor(slot.files[kAuxIndex]) >= 0) KFCLOSE(slot.files[kAuxIndex], 0);
  if (!slot.temp_name.empty()) unlink(slot.temp_name.c_str());
  slot.temp_name.clear();
}

// Adds the key of one record to the auxiliary index (errors are ignored).
void AddAuxKey(const UserSlot& slot, uint32_t position, int16_t length, int16_t offset,
               bool reverse, uint16_t key_length, std::vector<uint8_t>& record) {
  if (KFREADREC(slot.files[kData], position, record.data()) != 0) return;
  uint8_t* field = record.data() + offset;
  if (reverse) ReverseBytes(field, static_cast<size_t>(length));
  if (length == key_length) {
    KFADDKEY(slot.files[kAuxIndex], field, position, 0);
    return;
  }
  std::vector<uint8_t> key(key_length, 0);
  std::memcpy(key.data(), field, static_cast<size_t>(length));
  KFADDKEY(slot.files[kAuxIndex], key.data(), position, 0);
}

// Adds a user whole, under the database's add lock: a key that cannot be
// added (a name already there) takes back the record.
int16_t AddUser(UserSlot& s, const void* record) {
  const AddLock lock(s.files[kNameIndex]);
  if (lock.Result() != kStoreOk) return lock.Result();
  const uint32_t p = KFNEWREC(s.files[kData]);
  if (p == 0) return ErrorCode();
  AddInProgress add(s.files[kData]);
  add.Allocated(p);
  int16_t rc = KFWRITEREC(s.files[kData], p, record);
  // The key is the stored name's first 8 bytes exactly as they are.
  if (rc == kStoreOk) {
    const auto key = UserRecordKey(record);
    rc = add.AddKey(s.files[kNameIndex], key.data(), key.size());
  }
  return rc == kStoreOk ? add.Finish() : add.Fail(rc);
}

}  // namespace
}  // namespace recstore

using namespace recstore;

extern "C" int16_t UDBOPEN(const char* dir, int16_t create, int16_t number, int16_t* handle) {
  StoreGuard guard;
  const std::string d = DirectoryPart(dir);
  const std::string base = d + "userdb" + (number > 0 ? std::to_string(number) : "");
  const int slot = FreeSlot(Store().users);
  if (slot < 0) return kStoreNoSlot;
  if (handle == nullptr) return kStoreFailed;
  const KeyedFilePlan plans[] = {
      {base + ".dat", false, kUserRecordLength, false, kUserDataExtension, kUserDataOpenMode},
      {base + ".idx", true, kUserKeyLength, false, kIndexExtension, kModeShared},
  };
  UserSlot& s = Store().users[slot];
  const int16_t rc = OpenKeyedFiles(plans, kUserTags, create != 0, s.files, handle);
  if (rc != kStoreOk) return rc;
  s.open = true;
  s.dir = d.empty() ? "." : d;
  *handle = static_cast<int16_t>(slot);
  return kStoreOk;
}

extern "C" int16_t UDBCLOSE(int16_t handle) {
  StoreGuard guard;
  UserSlot* s = OpenUserSlot(handle);
  if (s == nullptr) return kStoreOk;
  DropAuxIndex(*s);
  CloseKeyedFiles(s->files);
  *s = UserSlot{};
  return kStoreOk;
}

extern "C" int16_t UDBADDUSER(const void* record, int16_t handle) {
  return DurableWrite([&]() -> int16_t {
    UserSlot* s = OpenUserSlot(handle);
    if (s == nullptr) return kStoreNoSlot;
    return AddUser(*s, record);
  });
}

extern "C" int16_t UDBFINDUSER(void* record, int16_t, const char* name, int16_t, int16_t handle) {
  StoreGuard guard;
  UserSlot* s = OpenUserSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  const auto key = UserKey(name);
  const uint32_t p = KFEQUAL(s->files[kNameIndex], key.data());
  return ReadFoundRecord(s->files[kData], p, record);
}

extern "C" int16_t UDBUPDATEUSER(const void* record, int16_t handle) {
  return DurableWrite([&]() -> int16_t {
    UserSlot* s = OpenUserSlot(handle);
    if (s == nullptr) return kStoreNoSlot;
    const auto* user = static_cast<const UserRecord*>(record);
    char name[sizeof user->UserName + 1] = {};
    std::memcpy(name, user->UserName, sizeof user->UserName);
    const auto key = UserKey(name);
    const uint32_t p = KFEQUAL(s->files[kNameIndex], key.data());
    return RewriteFoundRecord(s->files[kData], p, record);
  });
}

extern "C" int16_t UDBFINDSEQ(void* record, int16_t op, int16_t index, int16_t handle) {
  StoreGuard guard;
  UserSlot* s = OpenUserSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  const int16_t file = WalkIndex(*s, index);
  if (file < 0) return IsWalkOp(op) ? kErrBadFileNumber : int16_t{kStorePoolExhausted};
  return FindSequential(s->files[kData], file, op, record);
}

extern "C" int16_t UDBAUXINDEX(int16_t length, int16_t offset, int16_t reverse, int16_t handle) {
  const uint16_t key_length = static_cast<uint16_t>(length > 4 ? length : 6);
  std::vector<uint8_t> record;
  uint32_t p = 0;
  {
    StoreGuard guard;
    UserSlot* s = OpenUserSlot(handle);
    if (s == nullptr) return kStoreNoSlot;
    // The field must lie inside the record and the key fit a found-key buffer.
    if (length <= 0 || offset < 0 || offset + length > kUserRecordLength ||
        key_length > kFoundKeySize) {
      return kErrBadParameter;
    }
    DropAuxIndex(*s);  // a second call builds the index anew
    char name[PATH_MAX];
    if (KFTEMPNAME(name, sizeof name - 1, s->dir.c_str()) != 0) return kStoreNoTempName;
    s->temp_name = name;
    // Every error below leaves no temporary file behind.
    const int16_t rc = KFCREATEIDX(s->files[kAuxIndex], name, static_cast<int16_t>(key_length), 0,
                                   1, 0, kAuxExtension, kModeShared);
    if (rc != kStoreOk) {
      DropAuxIndex(*s);
      return rc;
    }
    try {
      record.resize(kAuxRecordBuffer);
    } catch (const std::bad_alloc&) {
      DropAuxIndex(*s);
      return kStoreNoRecordMemory;
    }
    std::array<uint8_t, kFoundKeySize> found{};
    p = KFFIRST(s->files[kNameIndex], found.data());
  }
  while (p != 0) {
    StoreGuard guard;
    UserSlot* s = OpenUserSlot(handle);
    if (s == nullptr || s->temp_name.empty()) break;  // closed by another thread meanwhile
    AddAuxKey(*s, p, length, offset, reverse != 0, key_length, record);
    std::array<uint8_t, kFoundKeySize> found{};
    p = KFNEXT(s->files[kNameIndex], found.data());
  }
  return kStoreOk;
}
