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

namespace recstore {
namespace {

using namespace keyfile;

constexpr uint16_t kAreaIndexExtension = 4096;

static_assert(kStoreEndOfWalk == kErrZeroPosition, "a walk's end passes through as it is");

// ---- Side text file I/O ----

int OpenTextFile(const std::string& name) {
  return open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_DSYNC, 0660);
}

void CloseTextFile(int fd) {
  if (fd >= 0) close(fd);
}

// Appends in one write at the end of the file; the start offset or -1.
// Appends of several processes never overlap (O_APPEND).
int64_t AppendText(int fd, const void* text, size_t length) {
  // O_APPEND places the write at the end atomically; the offset after it,
  // less the length, is where this body starts.
  ssize_t n;
  do {
    n = write(fd, text, length);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(length)) return -1;
  const off_t end = lseek(fd, 0, SEEK_CUR);
  return end < 0 ? -1 : static_cast<int64_t>(end) - static_cast<int64_t>(length);
}

// Reads `length` bytes at `offset`; 0 or an operating-system style error code.
int16_t ReadText(int fd, int32_t offset, void* buffer, size_t length) {
  if (offset < 0) return platform::kErrInvalidParameter;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, static_cast<char*>(buffer) + done, length - done,
                            offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return static_cast<int16_t>(platform::ErrorFromErrno(errno));
    if (n == 0) break;  // a short read is not reported
    done += static_cast<size_t>(n);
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

int32_t AppendBody(int text_fd, const char* text, uint16_t length, int32_t offset) {
  if (text == nullptr || length == 0 || text_fd < 0) return offset;
  const int64_t at = AppendText(text_fd, text, length);
  return at >= 0 ? static_cast<int32_t>(at) : offset;
}

int16_t ReadBody(int text_fd, int32_t offset, uint16_t length, void* buffer) {
  if (length == 0) return kStoreOk;
  if (text_fd < 0) return platform::kErrInvalidHandle;
  return ReadText(text_fd, offset, buffer, length);
}

}  // namespace recstore
