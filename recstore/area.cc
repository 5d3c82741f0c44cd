// What the databases share beyond the store frame: records found through an
// index, and the files, slots, finds and side text files of the area
// databases (message and file).
//
//   Records found through an index   FindSequential, ReadFoundRecord,
//                                    RewriteFoundRecord
//   Area files and finds             AreaFileName, OpenAreaKeyedFiles,
//                                    OpenAreaTextFile, CloseAreaFiles, FindByMode
//   Side text files                  AppendBody, ReadBody
#include "recstore/area.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/errors.h"
#include "recstore/keyfile/io.h"

namespace recstore {
namespace {

using namespace keyfile;

constexpr uint16_t kAreaIndexExtension = 4096;

static_assert(kStoreEndOfWalk == kErrZeroPosition, "a walk's end passes through as it is");

// ---- Side text file I/O ----

// Not written through: the durability mode flushes the text file with the
// add that wrote it, as it does the keyed files.
int OpenTextFile(const std::string& name) {
  return keyfile::io::Open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
}

void CloseTextFile(int fd) {
  if (fd >= 0) keyfile::io::Close(fd);
}

// Appends in one write at the end of the file; the start offset or -1.
// Appends of several processes never overlap (O_APPEND).
int64_t AppendText(int fd, const void* text, size_t length) {
  return keyfile::io::Append(fd, text, length);
}

// Reads `length` bytes at `offset`; 0 or an operating-system style error code.
int16_t ReadText(int fd, int32_t offset, void* buffer, size_t length) {
  if (offset < 0) return platform::kErrInvalidParameter;
  size_t done = 0;  // a short read is not reported
  if (keyfile::io::Read(fd, static_cast<uint64_t>(offset), buffer, length, &done) != 0) {
    return static_cast<int16_t>(platform::ErrorFromErrno(errno));
  }
  return 0;
}

// ---- Area lock tags ----

// The area's block of tags, one per keyed-file number of its slot.
std::vector<uint16_t> AreaTags(const AreaKind& kind, int16_t area, size_t count) {
  const int block = static_cast<int>(count);
  const uint16_t first = static_cast<uint16_t>(block * area + kind.first_tag);
  std::vector<uint16_t> tags(count);
  for (int i = 0; i < block; ++i) tags[i] = static_cast<uint16_t>(first + i);
  return tags;
}

}  // namespace

// ---- Records found through an index ----

int16_t FindSequential(int16_t data, int16_t index_file, int16_t op, void* record) {
  std::array<uint8_t, kFoundKeySize> found{};
  uint32_t p = 0;
  switch (op) {
    case kWalkFirst: p = KFFIRST(index_file, found.data()); break;
    case kWalkNext: p = KFNEXT(index_file, found.data()); break;
    case kWalkPrevious: p = KFPREV(index_file, found.data()); break;
    case kWalkLast: p = KFLAST(index_file, found.data()); break;
    default: return kStorePoolExhausted;
  }
  if (p == 0 && ErrorCode() != 0) return ErrorCode();
  return KFREADREC(data, p, record);  // kStoreEndOfWalk at the end of the walk
}

int16_t ReadFoundRecord(int16_t data, uint32_t p, void* record) {
  if (p == 0) return NothingFoundResult();
  return KFREADREC(data, p, record);
}

int16_t RewriteFoundRecord(int16_t data, uint32_t p, const void* record) {
  if (p == 0) return NothingFoundResult();
  KFLOCKREC(data, 3, p);
  const int16_t rc = KFWRITEREC(data, p, record);
  KFLOCKREC(data, 0, p);
  return rc;
}

// ---- Whole adds ----

int16_t AddInProgress::AddKey(int16_t index_file, const void* key, size_t key_length) {
  const int16_t rc = KFADDKEY(index_file, key, position_, 0);
  // A duplicate key was not stored; any other failure may have stored it.
  if (rc != kErrDuplicateKey) {
    const auto* k = static_cast<const uint8_t*>(key);
    keys_.push_back({index_file, std::vector<uint8_t>(k, k + key_length)});
  }
  return rc;
}

int16_t AddInProgress::Fail(int16_t rc) {
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    KFDELKEY(it->index_file, it->key.data(), position_);
  }
  if (position_ != 0) {
    KFRETRACTREC(data_, position_);
    KFLOCKREC(data_, 0, position_);
  }
  if (text_fd_ >= 0 && body_start_ >= 0) {
    keyfile::io::Truncate(text_fd_, static_cast<uint64_t>(body_start_));
  }
  return rc;
}

int16_t AddInProgress::Finish() {
  if (position_ != 0) KFLOCKREC(data_, 0, position_);
  return kStoreOk;
}

// ---- Area files and finds ----

std::string AreaFileName(const char* dir, const char* prefix, int16_t area, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%03d%s", prefix, area, suffix);
  return DirectoryPart(dir) + name;
}

int16_t OpenAreaKeyedFiles(const AreaKind& kind, const char* dir, int16_t area, bool create,
                           std::span<int16_t> files, int16_t* handle) {
  const KeyedFilePlan plans[] = {
      {AreaFileName(dir, kind.prefix, area, ".dat"), false, kind.record_length, false,
       kind.data_extension},
      {AreaFileName(dir, kind.prefix, area, "a.idx"), true, kind.key_length_a, true,
       kAreaIndexExtension},
      {AreaFileName(dir, kind.prefix, area, "b.idx"), true, kind.key_length_b, false,
       kAreaIndexExtension},
  };
  const std::vector<uint16_t> tags = AreaTags(kind, area, files.size());
  return OpenKeyedFiles(plans, tags, create, files.data(), handle);
}

int OpenAreaTextFile(const AreaKind& kind, const char* dir, int16_t area) {
  return OpenTextFile(AreaFileName(dir, kind.prefix, area, ".txt"));
}

void CloseAreaFiles(std::span<int16_t> files, int text_fd) {
  CloseKeyedFiles(files);
  CloseTextFile(text_fd);
}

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

// ---- Side text files ----

int32_t AppendBody(int text_fd, const char* text, uint16_t length, int32_t offset,
                   AddInProgress& add) {
  if (text == nullptr || length == 0 || text_fd < 0) return offset;
  const int64_t at = AppendText(text_fd, text, length);
  if (at < 0) return offset;
  add.BodyAppended(text_fd, at);
  return static_cast<int32_t>(at);
}

int16_t ReadBody(int text_fd, int32_t offset, uint16_t length, void* buffer) {
  if (length == 0) return kStoreOk;
  if (text_fd < 0) return platform::kErrInvalidHandle;
  return ReadText(text_fd, offset, buffer, length);
}

}  // namespace recstore
