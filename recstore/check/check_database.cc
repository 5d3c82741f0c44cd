// The checks of one database: the data file's header, records and free
// chain read directly; each index walked and searched through the keyed-file
// layer; the bodies' places in the side text file.
//
// Every walk is bounded: it stops after more steps than its file can hold
// entries. Each kind of problem is told at most a few times per file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "recstore/check/data_file.h"
#include "recstore/check/store_check.h"
#include "recstore/check/teller.h"
#include "recstore/keyfile/header.h"
#include "recstore/keyfile/keyfile.h"
#include "recstore/keyfile/node.h"

namespace storecheck {
namespace {

using namespace keyfile;

constexpr int16_t kIndexNumber = 1;

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", bytes[i]);
    s += b;
  }
  return s;
}

// A key as it would be read: printable bytes as they are, then the rest in hex.
std::string Shown(const uint8_t* key, size_t n) {
  size_t printable = 0;
  while (printable < n && key[printable] >= 0x20 && key[printable] < 0x7F) ++printable;
  std::string s = "\"" + std::string(reinterpret_cast<const char*>(key), printable) + "\"";
  if (printable < n) s += "+" + Hex(key + printable, n - printable);
  return s;
}

uint32_t PositionPart(const uint8_t* key, uint16_t key_length) {
  const uint8_t* p = key + key_length - 4;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The index's own header, read directly: the store's shape for it.
bool CheckIndexHeader(const std::string& path, const IndexShape& index, Teller& tell,
                      uint16_t* node_size, uint64_t* file_size) {
  HeaderImage h{};
  if (!ReadHeaderImage(path, &h, file_size)) {
    tell.Tell("header damaged: the file is shorter than its header");
    return false;
  }
  if (h.Magic != kHeaderMagic || h.FileKind != kIndexFile || h.HeaderArea != h.NodeSize ||
      !ValidKeyLength(h.NodeSize, h.KeyLength, h.DuplicatesFlag != 0)) {
    tell.Tell("header damaged: not an index file of this store");
    return false;
  }
  if (h.KeyLength != index.key_length || (h.DuplicatesFlag != 0) != index.duplicates) {
    tell.Tell("header damaged: keys of " + std::to_string(h.KeyLength) +
              " bytes where the store keeps " + std::to_string(index.key_length));
    return false;
  }
  if (h.LogicalEnd >= *file_size || h.PhysicalEnd < h.LogicalEnd) {
    tell.Tell("header damaged: its nodes end at byte " + std::to_string(h.LogicalEnd) +
              " of a file of " + std::to_string(*file_size) + " bytes");
    return false;
  }
  if (h.RootNode != 0 && (h.RootNode < h.HeaderArea || h.RootNode > h.LogicalEnd ||
                          h.RootNode % h.NodeSize != 0)) {
    tell.Tell("header damaged: the root node position " + std::to_string(h.RootNode) +
              " is not a node of the file");
    return false;
  }
  *node_size = h.NodeSize;
  return true;
}

// The keyed-file layer's own check of an index's structure (every node
// reachable once, sound, in order, leaves at one depth). The walks and
// look-ups that follow run in any case: what they find names the records.
bool StructuralCheck(int16_t file, Teller& tell) {
  CheckReport report;
  report.context = &tell;
  report.problem = [](void* context, const char* text) {
    static_cast<Teller*>(context)->Tell("index structure", text);
  };
  const int16_t rc = KFCHECK(file, &report);
  if (rc != kNoError && rc != kErrBadFile) {
    tell.Tell("index structure", "the structural check stopped with error " + std::to_string(rc));
  }
  return true;
}

struct WalkResult {
  uint32_t entries = 0;
  bool clean = true;
  std::vector<bool> keyed;  // per record slot: an entry of the walk points to it
};

// One entry of the walk: its place in the order, the record it points to
// and, at full depth, the record's own key.
void CheckEntry(const DataFile& data, const IndexShape& index, Depth depth,
                const std::vector<uint8_t>& key, uint32_t p, Teller& tell, WalkResult* w) {
  const std::string shown = Shown(key.data(), index.duplicates ? index.key_length - 4u : index.key_length);
  const auto slot = data.SlotOf(p);
  if (!slot) {
    tell.Tell("key points to a non-record position",
              "key " + shown + " points to position " + std::to_string(p) +
                  ", which is not a record position of the data file");
    w->clean = false;
    return;
  }
  if (!data.InUse(*slot)) {
    tell.Tell("key points to a free record",
              "key " + shown + " points to the free record at " + std::to_string(p));
    w->clean = false;
    return;
  }
  if (index.duplicates && PositionPart(key.data(), index.key_length) != p) {
    tell.Tell("key carries another position",
              "key " + shown + " carries position " +
                  std::to_string(PositionPart(key.data(), index.key_length)) + " but points to " +
                  std::to_string(p));
    w->clean = false;
  }
  if (depth == Depth::kFull) {
    std::vector<uint8_t> record(data.RecordLength());
    const size_t compared = index.duplicates ? index.key_length - 4u : index.key_length;
    if (!data.Read(p, record.data()) ||
        std::memcmp(index.key_of(record.data()).data(), key.data(), compared) != 0) {
      tell.Tell("key does not match its record",
                "key " + shown + " does not match its record at " + std::to_string(p));
      w->clean = false;
      return;
    }
  }
  w->keyed[*slot] = true;
}

// Walks the index open under kIndexNumber from first to last, at most
// `bound` steps.
WalkResult WalkIndex(const DataFile& data, const IndexShape& index, Depth depth, uint64_t bound,
                     Teller& tell) {
  WalkResult w;
  w.keyed.assign(data.Slots(), false);
  std::array<uint8_t, 64> found{};
  std::vector<uint8_t> previous;
  uint32_t p = KFFIRST(kIndexNumber, found.data());
  uint64_t steps = 0;
  while (p != 0) {
    if (++steps > bound) {
      tell.Tell("the walk does not end: more than " + std::to_string(bound) +
                " steps in a file that holds fewer keys (the index runs in a circle)");
      w.clean = false;
      return w;
    }
    std::vector<uint8_t> key(found.begin(), found.begin() + index.key_length);
    if (!previous.empty() && previous >= key) {
      tell.Tell("walk out of order", "walk out of order: key " +
                                         Shown(key.data(), key.size()) + " comes after " +
                                         Shown(previous.data(), previous.size()));
      w.clean = false;
    }
    CheckEntry(data, index, depth, key, p, tell, &w);
    ++w.entries;
    previous = std::move(key);
    p = KFNEXT(kIndexNumber, found.data());
  }
  if (ErrorCode() != kNoError && ErrorCode() != kErrZeroPosition) {
    tell.Tell(std::string("the walk stopped with error ") + std::to_string(ErrorCode()) +
              (ErrorCode() == kErrBadFile ? " (a damaged node)" : ""));
    w.clean = false;
  }
  return w;
}

// Every record in use must be in the index and found by its own key.
void CheckRecordsKeyed(const DataFile& data, const IndexShape& index, const WalkResult& w,
                       Depth depth, Teller& tell) {
  std::vector<uint8_t> record(data.RecordLength());
  for (uint32_t slot = 0; slot < data.Slots(); ++slot) {
    if (!data.InUse(slot)) continue;
    const uint32_t p = data.PositionOf(slot);
    if (!w.keyed[slot]) {
      tell.Tell("record without its key",
                "the record at " + std::to_string(p) + " has no key in the index");
      continue;
    }
    if (depth != Depth::kFull || !data.Read(p, record.data())) continue;
    std::vector<uint8_t> key = index.key_of(record.data());
    if (index.duplicates) {
      for (int b = 0; b < 4; ++b) key[index.key_length - 4 + b] = static_cast<uint8_t>(p >> (24 - 8 * b));
    }
    const uint32_t at = KFEQUAL(kIndexNumber, key.data());
    if (at != p) {
      tell.Tell("lookup misses its record",
                "a lookup of key " + Shown(key.data(), key.size()) + " finds " +
                    (at == 0 ? std::string("nothing") : "position " + std::to_string(at)) +
                    " instead of the record at " + std::to_string(p));
    }
  }
}

void CheckIndex(const std::string& dir, const DataFile& data, const IndexShape& index,
                Depth depth, bool walk, Findings* out) {
  Teller tell(out, index.file);
  const std::string path = dir + "/" + index.file;
  if (access(path.c_str(), F_OK) != 0) {
    tell.Tell("the index file is missing");
    return;
  }
  uint16_t node_size = 0;
  uint64_t file_size = 0;
  if (!CheckIndexHeader(path, index, tell, &node_size, &file_size) || !walk) return;
  if (int16_t rc = KFOPEN(kIndexNumber, path.c_str(), kModeReadOnly); rc != kNoError) {
    tell.Tell("the keyed-file layer cannot open it (error " + std::to_string(rc) + ")");
    return;
  }
  const uint64_t bound =
      (file_size / node_size + 1) * LeafCapacity(node_size, index.key_length) + 1;
  if (StructuralCheck(kIndexNumber, tell)) {
    const WalkResult w = WalkIndex(data, index, depth, bound, tell);
    if (w.entries != data.InUseCount()) {
      tell.Tell("counts differ: the index holds " + std::to_string(w.entries) +
                " keys, the data file " + std::to_string(data.InUseCount()) + " records in use");
    }
    CheckRecordsKeyed(data, index, w, depth, tell);
  }
  KFCLOSE(kIndexNumber, 0);
}

// Each body must lie inside the text file.
void CheckBodies(const std::string& dir, const DatabaseShape& db, const DataFile& data,
                 Findings* out) {
  Teller tell(out, db.text_file);
  struct stat st{};
  const bool present = stat((dir + "/" + db.text_file).c_str(), &st) == 0;
  const int64_t size = present ? st.st_size : 0;
  std::vector<uint8_t> record(data.RecordLength());
  for (uint32_t slot = 0; slot < data.Slots(); ++slot) {
    const uint32_t p = data.PositionOf(slot);
    if (!data.InUse(slot) || !data.Read(p, record.data())) continue;
    int64_t offset = 0;
    uint32_t length = 0;
    db.body_of(record.data(), &offset, &length);
    if (length == 0 || (offset >= 0 && offset + length <= size)) continue;
    tell.Tell("text offset beyond the text file",
              "text offset beyond the text file: the record at " + std::to_string(p) +
                  " has its body at " + std::to_string(offset) + ".." +
                  std::to_string(offset + length) + ", the file " +
                  (present ? "holds " + std::to_string(size) + " bytes" : "is missing"));
  }
}

}  // namespace

void CheckDatabase(const std::string& dir, const DatabaseShape& db, Depth depth, Findings* out) {
  DataFile data;
  {
    Teller tell(out, db.data_file);
    if (!data.Load(dir + "/" + db.data_file, db.record_length, tell)) return;
  }
  // At start the board walks only the user index; the areas' indexes get
  // their headers checked.
  const bool walk = depth == Depth::kFull || db.text_file.empty();
  for (const IndexShape& index : db.indexes) CheckIndex(dir, data, index, depth, walk, out);
  if (depth == Depth::kFull && !db.text_file.empty()) CheckBodies(dir, db, data, out);
}

}  // namespace storecheck
