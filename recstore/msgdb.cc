// Message databases: one per area, 312-byte records indexed by name (with
// the record position appended) and by number, bodies in a side text file.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/errors.h"
#include "recstore.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"
#include "recstore/userrec.h"

namespace recstore {
namespace {

using namespace keyfile;

constexpr uint16_t kMessageRecordLength = 312;
constexpr uint16_t kMessageDataExtension = 624;
constexpr uint16_t kNameKeyLength = 12;
constexpr uint16_t kNumberKeyLength = 8;
constexpr uint16_t kIndexExtension = 4096;
constexpr size_t kNameKeyOffset = 6;
enum { kData = 0, kIndexA = kMessageByName, kIndexB = kMessageByNumber };

std::string AreaName(const char* dir, int16_t area, const char* suffix) {
  return AreaFileName(dir, "mdb", area, suffix);
}

std::array<uint16_t, 5> AreaTags(int16_t area) {
  const uint16_t first = static_cast<uint16_t>(5 * area + 4);
  return {first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2),
          static_cast<uint16_t>(first + 3), static_cast<uint16_t>(first + 4)};
}

// A 32-bit number plus one, wrapping at the top like the file's own
// arithmetic (a stored 0x7FFFFFFF is followed by 0x80000000).
int32_t NextNumber(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }

// Numbers a new message after the area's last one (highest number).
int16_t AssignNumbers(const MessageSlot& s, MessageRecord& record) {
  std::array<uint8_t, kFoundKeySize> found{};
  const uint32_t p = KFLAST(s.files[kIndexB], found.data());
  if (p == 0) {
    if (ErrorCode() != 0) return kStoreLastMessageFailed;
    if (record.MsgNumber == 0 || record.MsgNumber == -1) record.MsgNumber = 1;
    if (record.MsgSequence == 0 || record.MsgSequence == -1) record.MsgSequence = 1;
    record.MsgSerial = 1;
    return kStoreOk;
  }
  MessageRecord last;
  if (int16_t rc = KFREADREC(s.files[kData], p, &last); rc != kStoreOk) return rc;
  if (record.MsgNumber == 0 || record.MsgNumber == -1) record.MsgNumber = NextNumber(last.MsgNumber);
  if (record.MsgSequence == 0 || record.MsgSequence == -1) {
    record.MsgSequence = NextNumber(last.MsgSequence);
  }
  record.MsgSerial = NextNumber(last.MsgSerial);
  return kStoreOk;
}

// Name key of a find: at most 8 characters in name form, 12 bytes with a
// zero position part.
std::array<uint8_t, 14> MessageNameKey(const char* name) {
  auto key = CopiedName<14>(name, 8);
  ToNameForm(key.data(), key.size());
  return key;
}

// The find operation of `mode` (a FindMode); another mode finds nothing and
// leaves the layer's error code as it is.
uint32_t FindByMode(int16_t index, const uint8_t* key, int16_t mode) {
  std::array<uint8_t, kFoundKeySize> found{};
  switch (mode) {
    case kFindEqual: return KFEQUAL(index, key);
    case kFindAtOrAfter: return KFGTE(index, key, found.data());
    case kFindAtOrBefore: return KFLTE(index, key, found.data());
    case kFindAfter: return KFGT(index, key, found.data());
    case kFindBefore: return KFLT(index, key, found.data());
    default: return 0;
  }
}

}  // namespace

uint32_t FindByModeOn(int16_t index, const uint8_t* key, int16_t mode) {
  return FindByMode(index, key, mode);
}

int16_t ReadBody(int fd, int32_t offset, uint16_t length, void* buffer) {
  if (length == 0) return kStoreOk;
  if (fd < 0) return platform::kErrInvalidHandle;
  return ReadText(fd, offset, buffer, length);
}

}  // namespace recstore

using namespace recstore;

extern "C" int16_t MDBOPEN(const char* dir, int16_t area, int16_t create, int16_t* handle) {
  StoreGuard guard;
  const int slot = FreeSlot(Store().messages);
  if (slot < 0) return kStoreNoSlot;
  if (handle == nullptr) return kStoreFailed;
  const KeyedFilePlan plans[] = {
      {AreaName(dir, area, ".dat"), false, kMessageRecordLength, false, kMessageDataExtension,
       kModeShared},
      {AreaName(dir, area, "a.idx"), true, kNameKeyLength, true, kIndexExtension, kModeShared},
      {AreaName(dir, area, "b.idx"), true, kNumberKeyLength, false, kIndexExtension, kModeShared},
  };
  return OpenAreaSlot(Store().messages, slot, plans, AreaTags(area), create != 0,
                      AreaName(dir, area, ".txt"), handle);
}

extern "C" int16_t MDBCLOSE(int16_t handle) {
  StoreGuard guard;
  MessageSlot* s = OpenMessageSlot(handle);
  if (s == nullptr) return kStoreOk;
  CloseAreaSlot(s);
  return kStoreOk;
}

extern "C" int16_t MDBADD(void* record_buffer, const char* text, int16_t handle) {
  StoreGuard guard;
  MessageSlot* s = OpenMessageSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  auto& record = *static_cast<MessageRecord*>(record_buffer);
  if (int16_t rc = AssignNumbers(*s, record); rc != kStoreOk) return rc;

  const uint32_t q = KFNEWREC(s->files[kData]);
  if (q == 0) return ErrorCode();
  if (text != nullptr && record.MsgTextLength != 0 && s->text_fd >= 0) {
    const int64_t at = AppendText(s->text_fd, text, record.MsgTextLength);
    if (at >= 0) record.MsgTextOffset = static_cast<int32_t>(at);
  }
  int16_t rc = KFWRITEREC(s->files[kData], q, &record);
  if (rc == kStoreOk) {
    rc = KFADDKEY(s->files[kIndexA], reinterpret_cast<const uint8_t*>(&record) + kNameKeyOffset, q, 0);
  }
  if (rc == kStoreOk) {
    const auto key = NumberKey(record.MsgNumber);
    rc = KFADDKEY(s->files[kIndexB], key.data(), q, 0);
  }
  KFLOCKREC(s->files[kData], 0, q);
  return rc;
}

extern "C" int16_t MDBQUICKADD(const char* dir, int16_t area, const char* keyName,
                               const char* otherName, const char* title, const char* text,
                               int16_t textLength) {
  int16_t handle = -1;
  const int16_t opened = MDBOPEN(dir, area, 1, &handle);
  if (opened != kStoreOk) {
    if (opened == kStoreTextFileFailed) MDBCLOSE(handle);
    return kStoreFailed;
  }
  MessageRecord record;
  std::memset(&record, 0, sizeof record);
  record.MsgNumber = -1;
  record.MsgArea = area;
  const auto key_name = CopiedName<sizeof record.MsgKeyName>(keyName, 15);
  const auto other_name = CopiedName<sizeof record.MsgOtherName>(otherName, 15);
  const auto title_text = CopiedName<sizeof record.MsgTitle>(title, 59);
  std::memcpy(record.MsgKeyName, key_name.data(), key_name.size());
  std::memcpy(record.MsgOtherName, other_name.data(), other_name.size());
  std::memcpy(record.MsgTitle, title_text.data(), title_text.size());
  record.MsgTime = static_cast<int32_t>(std::time(nullptr));
  record.MsgTextLength = static_cast<uint16_t>(textLength);
  record.MsgSequence = -1;
  const int16_t rc = MDBADD(&record, text, handle);
  MDBCLOSE(handle);
  return rc;
}

extern "C" int16_t MDBUPDATE(const void* record_buffer, int16_t handle) {
  StoreGuard guard;
  MessageSlot* s = OpenMessageSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  const auto& record = *static_cast<const MessageRecord*>(record_buffer);
  const auto key = NumberKey(record.MsgNumber);
  const uint32_t p = KFEQUAL(s->files[kIndexB], key.data());
  if (p == 0) return NothingFoundResult();
  KFLOCKREC(s->files[kData], 3, p);
  const int16_t rc = KFWRITEREC(s->files[kData], p, &record);
  KFLOCKREC(s->files[kData], 0, p);
  return rc;
}

extern "C" int16_t MDBREADTEXT(const void* record_buffer, void* buffer, int16_t handle) {
  StoreGuard guard;
  const auto& record = *static_cast<const MessageRecord*>(record_buffer);
  if (record.MsgTextLength == 0) return kStoreOk;
  if (handle < 0 || handle >= kSlotsPerKind) return kStoreNoSlot;
  return ReadBody(Store().messages[handle].text_fd, record.MsgTextOffset, record.MsgTextLength,
                  buffer);
}

extern "C" int16_t MDBFIND(void* record, int16_t, const void* key, int16_t kind, int16_t mode,
                           int16_t handle) {
  StoreGuard guard;
  MessageSlot* s = OpenMessageSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  if (kind != kMessageByName && kind != kMessageByNumber) return kStoreFailed;
  uint32_t p = 0;
  if (kind == kMessageByName) {
    const char* name = static_cast<const char*>(key);
    const auto name_key = MessageNameKey(name);
    if (mode == kFindEqual) {
      // The found key (8 name bytes, then the position) must match the name
      // as passed, compared as strings over at most 12 bytes.
      std::array<char, kFoundKeySize> found{};
      p = KFGTE(s->files[kIndexA], name_key.data(), found.data());
      if (p != 0 && std::strncmp(found.data(), name != nullptr ? name : "", kNameKeyLength) != 0) {
        p = 0;
      }
    } else {
      p = FindByMode(s->files[kIndexA], name_key.data(), mode);
    }
  } else {
    int32_t number = 0;
    if (key != nullptr) std::memcpy(&number, key, sizeof number);
    const auto number_key = NumberKey(number);
    p = FindByMode(s->files[kIndexB], number_key.data(), mode);
  }
  if (p == 0) return NothingFoundResult();
  return KFREADREC(s->files[kData], p, record);
}

extern "C" int16_t MDBFINDSEQ(void* record, int16_t op, int16_t index, int16_t handle) {
  StoreGuard guard;
  MessageSlot* s = OpenMessageSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  if (op < kWalkFirst || op > kWalkLast) return kStorePoolExhausted;
  if (index != kMessageByName && index != kMessageByNumber) return kErrBadFileNumber;
  return FindSequential(s->files[kData], s->files[index], op, record);
}

extern "C" int16_t MDBQUERY(int16_t query, int32_t lastRead, void* result, int16_t handle) {
  if (query != kMessageQueryCount) return kStoreFailed;
  StoreGuard guard;  // the keyed-file layer serves one thread at a time
  MessageSlot* s = OpenMessageSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  const int32_t n = KFCOUNT(s->files[kData]);
  const int32_t unread =
      static_cast<int32_t>(static_cast<uint32_t>(n) - static_cast<uint32_t>(lastRead));
  const int32_t counts[2] = {unread, n};
  std::memcpy(result, counts, sizeof counts);
  return kStoreOk;
}
