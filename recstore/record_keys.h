// The keys of the three databases, built one way for the store and for the
// checking tool: from a name or number the caller looks up, and from a stored
// record (the keys its add put into each index).
//
//   user database     index: the record's first 8 bytes as they are
//   message areas     index a: name key, the record's 8 bytes at offset 6 (with
//                     the position appended by the layer); index b: number key
//   file areas        index a: number key (with the position appended);
//                     index b: the name in upper case, 14 bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "records.h"

namespace recstore {

// First 8 characters of `name`, NUL-padded, first letter upper case and the
// other letters lower case.
std::array<uint8_t, 8> UserKey(const char* name);

// At most `max_chars` characters of `name` in a zeroed buffer of N bytes.
template <size_t N>
std::array<uint8_t, N> CopiedName(const char* name, size_t max_chars) {
  std::array<uint8_t, N> key{};
  for (size_t i = 0; name != nullptr && i < max_chars && i < N && name[i] != '\0'; ++i) {
    key[i] = static_cast<uint8_t>(name[i]);
  }
  return key;
}

// Name form in place: letters A-Z to lower case, then a first letter a-z to
// upper case.
void ToNameForm(uint8_t* bytes, size_t n);
// Letters a-z to upper case, up to the first NUL or n bytes.
void ToUpperAscii(uint8_t* bytes, size_t n);

// A 32-bit number as an 8-byte key: big-endian, then four zero bytes.
std::array<uint8_t, 8> NumberKey(int32_t number);

// Name key of a message find: at most 8 characters in name form, 12 bytes
// with a zero position part (14 with room to spare).
std::array<uint8_t, 14> MessageNameKey(const char* name);
// At most 13 characters of a file name in upper case, zero-filled to 14 bytes.
std::array<uint8_t, 14> FileNameKey(const char* name);

// ---- The keys of a stored record ----

constexpr size_t kMessageNameKeyOffset = 6;

std::array<uint8_t, 8> UserRecordKey(const void* user_record);
// 12 bytes: the 8 name bytes the index keeps, then what follows in the record
// (an index with duplicates puts the position there).
std::array<uint8_t, 12> MessageRecordNameKey(const MessageRecord& record);
std::array<uint8_t, 8> MessageRecordNumberKey(const MessageRecord& record);
std::array<uint8_t, 8> FileRecordNumberKey(const FileRecord& record);
// The stored name in upper case up to its first NUL, all 14 bytes.
std::array<uint8_t, 14> FileRecordNameKey(const FileRecord& record);

}  // namespace recstore
