// Message databases: one per area, 312-byte records indexed by name (with
// the record position appended) and by number, bodies in a side text file.
// What they share with the file databases is in area.h.
#include <array>
#include <cstring>

#include "platform/clock.h"
#include "recstore.h"
#include "recstore/area.h"
#include "recstore/frame.h"
#include "recstore/keyfile/keyfile.h"
#include "recstore/record_keys.h"

namespace recstore {
namespace {

using namespace keyfile;

constexpr uint16_t kNameKeyLength = 12;
constexpr uint16_t kNumberKeyLength = 8;

// Index a holds name keys, index b number keys. Area n's tags are 5n + 4 on.
constexpr AreaKind kMessageArea = {.prefix = "mdb",
                                   .record_length = 312,
                                   .data_extension = 624,
                                   .key_length_a = kNameKeyLength,
                                   .key_length_b = kNumberKeyLength,
                                   .first_tag = 4};
static_assert(kMessageByName == kAreaIndexA && kMessageByNumber == kAreaIndexB);

// A 32-bit number plus one, wrapping at the top like the file's own
// arithmetic (a stored 0x7FFFFFFF is followed by 0x80000000).
int32_t NextNumber(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }

// True for a number the caller left to the database to assign (0 or -1).
bool Unassigned(int32_t n) { return n == 0 || n == -1; }

// Numbers a new message after the area's last one (highest number).
int16_t AssignNumbers(const MessageSlot& s, MessageRecord& record) {
  std::array<uint8_t, kFoundKeySize> found{};
  const uint32_t p = KFLAST(s.files[kAreaIndexB], found.data());
  if (p == 0) {
    if (ErrorCode() != 0) return kStoreLastMessageFailed;
    if (Unassigned(record.MsgNumber)) record.MsgNumber = 1;
    if (Unassigned(record.MsgSequence)) record.MsgSequence = 1;
    record.MsgSerial = 1;
    return kStoreOk;
  }
  MessageRecord last;
  if (int16_t rc = KFREADREC(s.files[kAreaData], p, &last); rc != kStoreOk) return rc;
  if (Unassigned(record.MsgNumber)) record.MsgNumber = NextNumber(last.MsgNumber);
  if (Unassigned(record.MsgSequence)) record.MsgSequence = NextNumber(last.MsgSequence);
  record.MsgSerial = NextNumber(last.MsgSerial);
  return kStoreOk;
}

// Adds a stored message's keys: the name key as it lies in the record, then
// the number key.
int16_t AddMessageKeys(const MessageSlot& s, const MessageRecord& record, AddInProgress& add) {
  const auto name_key = MessageRecordNameKey(record);
  if (int16_t rc = add.AddKey(s.files[kAreaIndexA], name_key.data(), name_key.size()); rc != kStoreOk) {
    return rc;
  }
  const auto number_key = MessageRecordNumberKey(record);
  return add.AddKey(s.files[kAreaIndexB], number_key.data(), number_key.size());
}

// Adds a message whole: under the area's add lock its numbers follow the
// area's last message, so adders in several processes get distinct numbers
// in order, and a step that fails takes back what the add had written.
int16_t AddMessage(MessageSlot& s, MessageRecord& record, const char* text) {
  const AddLock lock(s.files[kAreaIndexA]);
  if (lock.Result() != kStoreOk) return lock.Result();
  if (int16_t rc = AssignNumbers(s, record); rc != kStoreOk) return rc;
  const uint32_t q = KFNEWREC(s.files[kAreaData]);
  if (q == 0) return ErrorCode();
  AddInProgress add(s.files[kAreaData]);
  add.Allocated(q);
  record.MsgTextOffset =
      AppendBody(s.text_fd, text, record.MsgTextLength, record.MsgTextOffset, add);
  int16_t rc = KFWRITEREC(s.files[kAreaData], q, &record);
  if (rc == kStoreOk) rc = AddMessageKeys(s, record, add);
  return rc == kStoreOk ? add.Finish() : add.Fail(rc);
}

// The find of a name. An equal find takes the first entry at or after the
// name whose stored key (8 name bytes, then the position) matches the name
// as passed, compared as strings over at most 12 bytes.
uint32_t FindName(const MessageSlot& s, const char* name, int16_t mode) {
  const auto name_key = MessageNameKey(name);
  if (mode != kFindEqual) return FindByMode(s.files[kAreaIndexA], name_key.data(), mode);
  std::array<char, kFoundKeySize> found{};
  const uint32_t p = KFGTE(s.files[kAreaIndexA], name_key.data(), found.data());
  if (p != 0 && std::strncmp(found.data(), name != nullptr ? name : "", kNameKeyLength) != 0) {
    return 0;
  }
  return p;
}

uint32_t FindNumber(const MessageSlot& s, const void* key, int16_t mode) {
  int32_t number = 0;
  if (key != nullptr) std::memcpy(&number, key, sizeof number);
  const auto number_key = NumberKey(number);
  return FindByMode(s.files[kAreaIndexB], number_key.data(), mode);
}

}  // namespace
}  // namespace recstore

using namespace recstore;

extern "C" int16_t MDBOPEN(const char* dir, int16_t area, int16_t create, int16_t* handle) {
  StoreGuard guard;
  return OpenArea(kMessageArea, Store().messages, dir, area, create, handle);
}

extern "C" int16_t MDBCLOSE(int16_t handle) {
  StoreGuard guard;
  return CloseArea(OpenMessageSlot(handle));
}

extern "C" int16_t MDBADD(void* record_buffer, const char* text, int16_t handle) {
  return DurableWrite([&]() -> int16_t {
    MessageSlot* s = OpenMessageSlot(handle);
    if (s == nullptr) return kStoreNoSlot;
    return AddMessage(*s, *static_cast<MessageRecord*>(record_buffer), text);
  });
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
  record.MsgTime = platform::Now();
  record.MsgTextLength = static_cast<uint16_t>(textLength);
  record.MsgSequence = -1;
  const int16_t rc = MDBADD(&record, text, handle);
  MDBCLOSE(handle);
  return rc;
}

extern "C" int16_t MDBUPDATE(const void* record_buffer, int16_t handle) {
  return DurableWrite([&]() -> int16_t {
    MessageSlot* s = OpenMessageSlot(handle);
    if (s == nullptr) return kStoreNoSlot;
    const auto& record = *static_cast<const MessageRecord*>(record_buffer);
    const auto key = NumberKey(record.MsgNumber);
    const uint32_t p = KFEQUAL(s->files[kAreaIndexB], key.data());
    return RewriteFoundRecord(s->files[kAreaData], p, &record);
  });
}

extern "C" int16_t MDBREADTEXT(const void* record_buffer, void* buffer, int16_t handle) {
  StoreGuard guard;
  const auto& record = *static_cast<const MessageRecord*>(record_buffer);
  return ReadAreaText(Store().messages, handle, record.MsgTextOffset, record.MsgTextLength, buffer);
}

extern "C" int16_t MDBFIND(void* record, int16_t, const void* key, int16_t kind, int16_t mode,
                           int16_t handle) {
  StoreGuard guard;
  MessageSlot* s = OpenMessageSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  if (kind != kMessageByName && kind != kMessageByNumber) return kStoreFailed;
  const uint32_t p = kind == kMessageByName ? FindName(*s, static_cast<const char*>(key), mode)
                                            : FindNumber(*s, key, mode);
  return ReadFoundRecord(s->files[kAreaData], p, record);
}

extern "C" int16_t MDBFINDSEQ(void* record, int16_t op, int16_t index, int16_t handle) {
  StoreGuard guard;
  return WalkArea(OpenMessageSlot(handle), op, index, record);
}

extern "C" int16_t MDBQUERY(int16_t query, int32_t lastRead, void* result, int16_t handle) {
  if (query != kMessageQueryCount) return kStoreFailed;
  StoreGuard guard;  // the keyed-file layer serves one thread at a time
  MessageSlot* s = OpenMessageSlot(handle);
  if (s == nullptr) return kStoreNoSlot;
  // Under the add lock: no add of another process is half done.
  const AddLock lock(s->files[kAreaIndexA]);
  if (lock.Result() != kStoreOk) return lock.Result();
  const int32_t n = KFCOUNT(s->files[kAreaData]);
  const int32_t unread =
      static_cast<int32_t>(static_cast<uint32_t>(n) - static_cast<uint32_t>(lastRead));
  const int32_t counts[2] = {unread, n};
  std::memcpy(result, counts, sizeof counts);
  return kStoreOk;
}
