// The board's own bytes in a message record (bytes 102-233 belong to the
// main program): whether the addressee has read it, whether it is private
// and whether it was deleted; and who may read a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records.h"

namespace host {

constexpr size_t kMessageFlagsOffset = 102;
static_assert(offsetof(MessageRecord, Reserved102) == kMessageFlagsOffset);

enum MessageFlag : uint8_t {
  kMessageReceived = 0x01,  // the addressee has read it
  kMessagePrivate = 0x02,   // only the addressee, the sender and the sysop read it
  kMessageDeleted = 0x04,   // nobody reads it any more
};

uint8_t MessageFlags(const MessageRecord& m);
void SetMessageFlag(MessageRecord* m, MessageFlag flag);

// Who reads: their stored name, and whether they are the sysop.
struct Reader {
  std::string name;
  bool sysop = false;
};

bool MayRead(const MessageRecord& m, const Reader& reader);
// Addressed to the reader by name (not to All), whatever its flags.
bool AddressedTo(const MessageRecord& m, const Reader& reader);
// Addressed to the reader and not read by them yet.
bool UnreadMail(const MessageRecord& m, const Reader& reader);
// The sender or the sysop may delete a message.
bool MayDelete(const MessageRecord& m, const Reader& reader);

}  // namespace host
