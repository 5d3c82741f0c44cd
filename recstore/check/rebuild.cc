// Rebuilding a database's indexes from its data file: the records are the
// truth. Each index is written anew under a name beside the old one, then
// renamed over it, so a rebuild cut short leaves the old index in place.
#include <unistd.h>

#include <cstdio>

#include "recstore/check/data_file.h"
#include "recstore/check/store_check.h"
#include "recstore/check/teller.h"
#include "recstore/keyfile/keyfile.h"

namespace storecheck {
namespace {

using namespace keyfile;

constexpr int16_t kNewIndexNumber = 2;
constexpr uint16_t kIndexExtension = 4096;  // what the store creates its indexes with
constexpr uint16_t kStoreCreateMode = 0;    // the store's mode bits less shared and read-only

// Writes the keys of every record in use into a new index file at `path`.
bool WriteIndex(const std::string& path, const DataFile& data, const IndexShape& index,
                Teller& tell) {
  unlink(path.c_str());
  if (int16_t rc = KFCREATEIDX(kNewIndexNumber, path.c_str(), static_cast<int16_t>(index.key_length),
                               0, index.duplicates ? 1 : 0, 0, kIndexExtension, kStoreCreateMode);
      rc != kNoError) {
    tell.Tell("cannot create " + path + " (error " + std::to_string(rc) + ")");
    return false;
  }
  bool ok = true;
  std::vector<uint8_t> record(data.RecordLength());
  for (uint32_t slot = 0; ok && slot < data.Slots(); ++slot) {
    const uint32_t p = data.PositionOf(slot);
    if (!data.InUse(slot)) continue;
    if (!data.Read(p, record.data())) {
      tell.Tell("cannot read the record at " + std::to_string(p));
      ok = false;
      break;
    }
    const int16_t rc = KFADDKEY(kNewIndexNumber, index.key_of(record.data()).data(), p, 0);
    if (rc == kErrDuplicateKey) {
      // A unique index keeps the first record of a key; the other stays
      // readable by a walk of the data file only.
      tell.Tell("same key as an earlier record",
                "the record at " + std::to_string(p) +
                    " has the same key as an earlier record and stays out of the index");
    } else if (rc != kNoError) {
      tell.Tell("cannot add a key (error " + std::to_string(rc) + ")");
      ok = false;
    }
  }
  KFCLOSE(kNewIndexNumber, 0);
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace

bool RebuildIndexes(const std::string& dir, const DatabaseShape& db, Findings* out) {
  DataFile data;
  {
    Findings ignored;  // the check has told these already
    Teller quiet(&ignored, db.data_file);
    if (!data.Load(dir + "/" + db.data_file, db.record_length, quiet)) {
      out->Add(db.data_file, "cannot rebuild: the data file's header is damaged");
      return false;
    }
  }
  if (data.Header().ActiveRecords != data.InUseCount() &&
      !data.WriteActiveRecords(data.InUseCount())) {
    out->Add(db.data_file, "cannot correct the count of records in use");
    return false;
  }
  for (const IndexShape& index : db.indexes) {
    Teller tell(out, index.file);
    const std::string path = dir + "/" + index.file;
    const std::string fresh = path + ".rebuild";
    if (!WriteIndex(fresh, data, index, tell)) return false;
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
      tell.Tell("cannot rename the rebuilt index over the old one");
      unlink(fresh.c_str());
      return false;
    }
  }
  return true;
}

bool StartKeyedFiles() {
  // Two file numbers: the index checked and the index rebuilt; 512-byte
  // nodes for new indexes, as the store makes them.
  return KFINIT(4, 3, 4) == kNoError;
}

}  // namespace storecheck
