/*
 * Reads and sets the board's flag byte in a message record, and decides from those flags and the
 * record's names whether a reader may read a message, has it as unread mail, or may delete it.
 */
#include "host/message_fields.h"

#include <cstring>

namespace host {
namespace {

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Names are compared as the record holds them (at most 15 characters).
bool SameName(const char* field, size_t size, const std::string& name) {
  // With a 16-byte field, only the first 15 characters of the reader's name are compared, so a
  // longer name still matches what the record holds.
  return Field(field, size) == name.substr(0, size - 1);
}

}  // namespace

uint8_t MessageFlags(const MessageRecord& m) { return m.Reserved102[0]; }

void SetMessageFlag(MessageRecord* m, MessageFlag flag) { m->Reserved102[0] |= flag; }

bool AddressedTo(const MessageRecord& m, const Reader& reader) {
  return SameName(m.MsgKeyName, sizeof m.MsgKeyName, reader.name);
}

bool MayRead(const MessageRecord& m, const Reader& reader) {
  const uint8_t flags = MessageFlags(m);
  if (flags & kMessageDeleted) return false;
  // Deleted is checked first, so even the sysop never reads a deleted message.
  if (!(flags & kMessagePrivate) || reader.sysop) return true;
  return AddressedTo(m, reader) || SameName(m.MsgOtherName, sizeof m.MsgOtherName, reader.name);
}

bool UnreadMail(const MessageRecord& m, const Reader& reader) {
  // Either the received or the deleted flag stops the message counting as unread mail.
  return AddressedTo(m, reader) && !(MessageFlags(m) & (kMessageReceived | kMessageDeleted));
}

bool MayDelete(const MessageRecord& m, const Reader& reader) {
  if (MessageFlags(m) & kMessageDeleted) return false;
  return reader.sysop || SameName(m.MsgOtherName, sizeof m.MsgOtherName, reader.name);
}

}  // namespace host
