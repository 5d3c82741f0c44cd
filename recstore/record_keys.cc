// The keys of the three databases: from names and numbers (name form, upper
// case, big-endian numbers) and from stored records.
#include "recstore/record_keys.h"

#include <cstring>

#include "recstore/frame.h"

namespace recstore {

// Lowers every byte of all n, NUL padding included, before raising the first, so "jOHN" becomes
// "John"; a first byte that is not a letter leaves every letter lower case.
void ToNameForm(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<uint8_t>(bytes[i] + ('a' - 'A'));
  }
  if (n > 0 && bytes[0] >= 'a' && bytes[0] <= 'z') bytes[0] = static_cast<uint8_t>(bytes[0] - ('a' - 'A'));
}

void ToUpperAscii(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n && bytes[i] != '\0'; ++i) {
    if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<uint8_t>(bytes[i] - ('a' - 'A'));
  }
}

// Name form covers all 8 bytes, so "SMITH" gives "Smith" and three zero bytes.
std::array<uint8_t, 8> UserKey(const char* name) {
  auto key = CopiedName<8>(name, 8);
  ToNameForm(key.data(), key.size());
  return key;
}

std::array<uint8_t, 8> NumberKey(int32_t number) {
  std::array<uint8_t, 8> key{};
  // Only four bytes are filled, so bytes 4 to 7 keep the array's zeros.
  std::memcpy(key.data(), &number, 4);
  ReverseBytes(key.data(), 4);
  return key;
}

std::array<uint8_t, 14> MessageNameKey(const char* name) {
  // Only 8 characters are copied; bytes 8 to 13 stay zero, so the 12-byte key a find compares
  // carries a zero position part.
  auto key = CopiedName<14>(name, 8);
  ToNameForm(key.data(), key.size());
  return key;
}

std::array<uint8_t, 14> FileNameKey(const char* name) {
  auto key = CopiedName<14>(name, 13);
  ToUpperAscii(key.data(), key.size());
  return key;
}

std::array<uint8_t, 8> UserRecordKey(const void* user_record) {
  std::array<uint8_t, 8> key;
  std::memcpy(key.data(), user_record, key.size());
  return key;
}

std::array<uint8_t, 12> MessageRecordNameKey(const MessageRecord& record) {
  std::array<uint8_t, 12> key;
  // The record's bytes are taken as they lie, without the name form a find's key gets.
  std::memcpy(key.data(), reinterpret_cast<const uint8_t*>(&record) + kMessageNameKeyOffset,
              key.size());
  return key;
}

std::array<uint8_t, 8> MessageRecordNumberKey(const MessageRecord& record) {
  return NumberKey(record.MsgNumber);
}

std::array<uint8_t, 8> FileRecordNumberKey(const FileRecord& record) {
  return NumberKey(record.FileKeyNumber);
}

std::array<uint8_t, 14> FileRecordNameKey(const FileRecord& record) {
  std::array<uint8_t, 14> key;
  // The copy and the upper-casing assume the field is exactly the key's 14 bytes.
  static_assert(sizeof record.FileName == key.size());
  std::memcpy(key.data(), record.FileName, key.size());
  ToUpperAscii(key.data(), key.size());
  return key;
}

}  // namespace recstore
