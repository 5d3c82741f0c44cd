// Header images of new data and index files, and the allocation of space at
// a file's end shared by records and index nodes.
#include "recstore/keyfile/header.h"

#include <cstring>

#include "recstore/keyfile/keyfile.h"

namespace keyfile {
namespace {

// The header image's full size, 128 bytes.
constexpr uint16_t kHeaderBytes = sizeof(HeaderImage);

HeaderImage BlankHeader(uint16_t extension_size, uint16_t mode) {
  HeaderImage h;
  std::memset(&h, 0, sizeof h);
  h.ExtensionSize = extension_size;
  h.FileMode = static_cast<uint16_t>(mode & ~(kModeShared | kModeReadOnly));
  h.PermanentMode = static_cast<uint16_t>(h.FileMode & kPermanentModeMask);
  h.Magic = kHeaderMagic;
  return h;
}

}  // namespace

// Rounds the header size up to whole records. For example, length 50 gives (128 + 49) / 50 = 3,
// times 50 = 150 bytes; length 200 gives 200.
uint32_t DataHeaderArea(uint16_t record_length) {
  return (kHeaderBytes + record_length - 1) / record_length * record_length;
}

HeaderImage NewDataHeader(uint16_t record_length, uint16_t extension_size, uint16_t mode) {
  HeaderImage h = BlankHeader(extension_size, mode);
  h.FileKind = kDataFile;
  h.RecordLength = record_length;
  h.HeaderArea = DataHeaderArea(record_length);
  // Both ends sit one byte before the header area, so the first unit allocated starts exactly at
  // HeaderArea.
  h.PhysicalEnd = h.LogicalEnd = h.HeaderArea - 1;
  return h;
}

HeaderImage NewIndexHeader(uint16_t node_size, uint16_t key_length, bool duplicates,
                           uint16_t extension_size, uint16_t mode) {
  HeaderImage h = BlankHeader(extension_size, mode);
  h.FileKind = kIndexFile;
  h.NodeSize = node_size;
  h.KeyLength = key_length;
  h.KeyType = 0;
  h.DuplicatesFlag = duplicates ? 1 : 0;
  h.HeaderArea = node_size;  // one node
  h.PhysicalEnd = h.LogicalEnd = h.HeaderArea - 1;
  return h;
}

int16_t AllocateAtEnd(HeaderImage& h, uint32_t unit_length, Allocation* out) {
  *out = Allocation{};
  const uint32_t position = h.LogicalEnd + 1;
  const uint32_t logical_end = h.LogicalEnd + unit_length;
  // A sum that wraps below LogicalEnd, or a LogicalEnd of 0xFFFFFFFF (making position 0), is
  // refused before the header is changed.
  if (logical_end < h.LogicalEnd || position == 0) return kErrLogicalEndWrap;
  h.LogicalEnd = logical_end;
  out->position = position;
  if (h.LogicalEnd <= h.PhysicalEnd) return kNoError;

  const uint32_t old_physical_end = h.PhysicalEnd;
  const uint32_t extension = h.ExtensionSize;
  // When the extension is no larger than the unit, the physical end first catches up with the
  // logical end. With extension 0, no grow range is reported.
  if (extension <= unit_length) {
    h.PhysicalEnd = h.LogicalEnd;
    if (extension == 0) return kNoError;
  }
  // A file smaller than one extension is raised to exactly extension bytes; otherwise it grows by
  // one extension. For example, PhysicalEnd 149, extension 1000 and unit 50 give grow 150..999.
  if (h.PhysicalEnd < extension - 1) {
    h.PhysicalEnd = extension - 1;
  } else {
    h.PhysicalEnd += extension;
  }
  if (h.PhysicalEnd < h.LogicalEnd) {
    h.PhysicalEnd = h.LogicalEnd;
    return kNoError;
  }
  out->grow_from = old_physical_end + 1;
  out->grow_to = h.PhysicalEnd;
  return kNoError;
}

}  // namespace keyfile
