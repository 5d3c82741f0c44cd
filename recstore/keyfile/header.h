// The 128-byte header image at position 0 of every data and index file, and
// the space-allocation rule shared by records and index nodes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace keyfile {

static_assert(std::endian::native == std::endian::little, "the files are little-endian");

#pragma pack(push, 1)
struct HeaderImage {
  uint32_t PhysicalEnd;     // last byte of space allocated to the file
  uint32_t FreeChain;       // most recently freed record or node, 0 = none
  uint32_t LogicalEnd;      // last byte of the last record or node in use
  uint8_t Reserved12[8];
  uint32_t SerialCounter;   // data file: +1 per allocated record
  uint32_t ActiveRecords;   // data file: records in use
  uint8_t Reserved28[14];
  uint16_t NodeSize;        // index file: node size; 0 in a data file
  uint16_t RecordLength;    // data file: record length; 0 in an index file
  uint16_t ExtensionSize;   // bytes by which the file grows
  uint16_t FileMode;        // creation mode without the shared and read-only bits
  uint16_t PermanentMode;   // FileMode & 0x06F4
  uint8_t Reserved52[5];
  uint8_t KeyType;          // index file
  uint8_t DuplicatesFlag;   // index file: 1 = duplicate keys allowed
  uint8_t Reserved59[5];
  uint16_t FileKind;        // 0 data file, 1 index file
  uint16_t KeyLength;       // index file: key length; 0 in a data file
  uint16_t ExtraMembers;    // index file: additional indexes (always 0)
  uint16_t MemberNumber;    // 0 for the file's own header
  uint8_t Reserved72[8];
  uint32_t HeaderPosition;  // 0
  // The layer's own fields.
  uint32_t Magic;           // kHeaderMagic
  uint32_t RootNode;        // index file: position of the root node, 0 = empty
  uint32_t HeaderArea;      // bytes before the first record or node
  uint8_t Reserved96[32];
};
#pragma pack(pop)

static_assert(sizeof(HeaderImage) == 128);
static_assert(offsetof(HeaderImage, PhysicalEnd) == 0);
static_assert(offsetof(HeaderImage, FreeChain) == 4);
static_assert(offsetof(HeaderImage, LogicalEnd) == 8);
static_assert(offsetof(HeaderImage, SerialCounter) == 20);
static_assert(offsetof(HeaderImage, ActiveRecords) == 24);
static_assert(offsetof(HeaderImage, NodeSize) == 42);
static_assert(offsetof(HeaderImage, RecordLength) == 44);
static_assert(offsetof(HeaderImage, ExtensionSize) == 46);
static_assert(offsetof(HeaderImage, FileMode) == 48);
static_assert(offsetof(HeaderImage, PermanentMode) == 50);
static_assert(offsetof(HeaderImage, KeyType) == 57);
static_assert(offsetof(HeaderImage, DuplicatesFlag) == 58);
static_assert(offsetof(HeaderImage, FileKind) == 64);
static_assert(offsetof(HeaderImage, KeyLength) == 66);
static_assert(offsetof(HeaderImage, ExtraMembers) == 68);
static_assert(offsetof(HeaderImage, MemberNumber) == 70);
static_assert(offsetof(HeaderImage, HeaderPosition) == 80);

constexpr uint32_t kHeaderMagic = 0x3146454B;  // "KEF1"
constexpr uint16_t kDataFile = 0;
constexpr uint16_t kIndexFile = 1;
constexpr uint16_t kPermanentModeMask = 0x06F4;

// Smallest multiple of the record length that holds the header image.
uint32_t DataHeaderArea(uint16_t record_length);

// A fresh header for a data file or an index file.
HeaderImage NewDataHeader(uint16_t record_length, uint16_t extension_size, uint16_t mode);
HeaderImage NewIndexHeader(uint16_t node_size, uint16_t key_length, bool duplicates,
                           uint16_t extension_size, uint16_t mode);

// Where a newly allocated unit (record or node) of `unit_length` bytes goes,
// and how far the file must be extended: the allocation rule of the header.
struct Allocation {
  uint32_t position = 0;
  uint32_t grow_from = 0;  // first byte of new space to write out (0 = none)
  uint32_t grow_to = 0;    // last byte of that space
};

// Advances LogicalEnd (and PhysicalEnd when the file must grow) in `h`.
// Returns 0 or kErrLogicalEndWrap. FreeChain is handled by the caller.
int16_t AllocateAtEnd(HeaderImage& h, uint32_t unit_length, Allocation* out);

}  // namespace keyfile
