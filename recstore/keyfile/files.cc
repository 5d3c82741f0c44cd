// Opening, creating and closing keyed files; the per-process file table.
//
//   File table      LayerState, FreeEntry, Lookup, LookupKind
//   Open and create ValidShape, OpenExisting, CreateFile
//   Error state     Fail, FailPosition, Succeed
//   Block I/O       ReadAt, WriteAt, WriteZeros, WriteHeader
//   Operations      KFINIT, KFOPEN, KFCLOSE, KFTEMPNAME
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "recstore/keyfile/files.h"
#include "recstore/keyfile/io.h"
#include "recstore/keyfile/node.h"

namespace keyfile {
namespace {

constexpr int kMaxFiles = 256;
// Zeros go out in writes of up to this many bytes.
constexpr uint32_t kWriteBlock = 64 * 1024;

struct LayerState {
  std::vector<OpenFile> files;
  uint16_t node_size = 512;
  int16_t error = 0;
  int system_error = 0;
  LockHooks hooks{};
  uint64_t* (*counter_source)(int16_t file) = nullptr;
};

LayerState& State() {
  static LayerState state;
  return state;
}

bool ValidShape(const HeaderImage& h) {
  if (h.Magic != kHeaderMagic || h.HeaderPosition != 0 || h.MemberNumber != 0) return false;
  if (h.FileKind == kDataFile) {
    return h.RecordLength > 0 && h.HeaderArea == DataHeaderArea(h.RecordLength);
  }
  if (h.FileKind == kIndexFile) {
    return h.HeaderArea == h.NodeSize && ValidKeyLength(h.NodeSize, h.KeyLength, h.DuplicatesFlag);
  }
  return false;
}

// Opens `name` and reads its header into `f`.
int16_t OpenExisting(OpenFile& f, const char* name, uint16_t mode) {
  const int flags = ((mode & kModeReadOnly) ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  const int fd = io::Open(name, flags);
  if (fd < 0) {
    SetSystemError(errno);
    return kErrOpen;
  }
  f.fd = fd;
  f.mode = mode;
  const int16_t rc = ReadHeader(f, &f.shape);
  if (rc != kNoError || !ValidShape(f.shape)) {
    io::Close(fd);
    f = OpenFile{};
    return rc != kNoError ? rc : kErrBadFile;
  }
  return kNoError;
}

// Creates `name` holding `header` and its header area, atomically: the file
// is written under a private name and then linked to its own name, so no
// process ever opens a file whose header is not complete, and a file that a
// racing process created first is never overwritten. An empty file under the
// name (a reserved temporary name) is replaced.
int16_t CreateFile(OpenFile& f, const char* name, const HeaderImage& header, uint16_t mode) {
  std::string temp = std::string(name) + ".newXXXXXX";
  const int fd = io::MakeTemp(temp, O_CLOEXEC);
  if (fd < 0) {
    SetSystemError(errno);
    return kErrCreate;
  }
  f.fd = fd;
  f.mode = mode;
  f.shape = header;
  auto give_up = [&](int err) {
    SetSystemError(err);
    io::Close(fd);
    unlink(temp.c_str());
    f = OpenFile{};
    return kErrCreate;
  };
  if (fchmod(fd, 0660) != 0) return give_up(errno);
  if (WriteZeros(f, 0, header.HeaderArea - 1) != kNoError) return give_up(SystemError());
  if (WriteHeader(f, header) != kNoError) return give_up(SystemError());
  // The contents reach the disk before the name does.
  if (int err = io::Barrier(fd); err != 0) return give_up(err);
  if (link(temp.c_str(), name) == 0) {
    unlink(temp.c_str());
    io::SyncDirectoryOf(name);
    io::NameStoreFile(fd, name);  // from here on a store file like any opened one
    return kNoError;
  }
  if (errno != EEXIST) return give_up(errno);
  struct stat st {};
  if (stat(name, &st) == 0 && st.st_size == 0) {
    if (rename(temp.c_str(), name) != 0) return give_up(errno);
    io::SyncDirectoryOf(name);
    return kNoError;
  }
  // Another process created it first: use that file.
  io::Close(fd);
  unlink(temp.c_str());
  f = OpenFile{};
  return OpenExisting(f, name, mode);
}

// The table entry for a file about to be opened or created under `file`.
OpenFile* FreeEntry(int16_t file) {
  auto& files = State().files;
  if (file < 0 || static_cast<size_t>(file) >= files.size()) {
    Fail(kErrBadFileNumber);
    return nullptr;
  }
  if (files[file].IsOpen()) {
    Fail(kErrNumberInUse);
    return nullptr;
  }
  return &files[file];
}

}  // namespace

int16_t Fail(int16_t code) {
  State().error = code;
  return code;
}

uint32_t FailPosition(int16_t code) {
  State().error = code;
  return 0;
}

int16_t Succeed() {
  State().error = kNoError;
  return kNoError;
}

int16_t ErrorCode() { return State().error; }
int SystemError() { return State().system_error; }
void SetSystemError(int err) { State().system_error = err; }
void SetLockHooks(const LockHooks& hooks) { State().hooks = hooks; }
void SetChangeCounterSource(uint64_t* (*source)(int16_t file)) { State().counter_source = source; }
const LockHooks& Hooks() { return State().hooks; }
uint16_t NodeSize() { return State().node_size; }

OpenFile* Lookup(int16_t file) {
  auto& files = State().files;
  if (file < 0 || static_cast<size_t>(file) >= files.size()) {
    Fail(kErrBadFileNumber);
    return nullptr;
  }
  if (!files[file].IsOpen()) {
    Fail(kErrNotOpen);
    return nullptr;
  }
  return &files[file];
}

OpenFile* LookupKind(int16_t file, uint16_t kind) {
  OpenFile* f = Lookup(file);
  if (f != nullptr && f->shape.FileKind != kind) {
    Fail(kErrNotThisKind);
    return nullptr;
  }
  return f;
}

int FileDescriptor(int16_t file) {
  auto& files = State().files;
  if (file < 0 || static_cast<size_t>(file) >= files.size()) return -1;
  return files[file].fd;
}

int16_t ReadAt(const OpenFile& f, uint32_t position, void* buffer, uint32_t length) {
  size_t done = 0;
  if (io::Read(f.fd, position, buffer, length, &done) != 0) {
    SetSystemError(errno);
    return kErrRead;
  }
  if (done < length) {  // past the end of the file
    SetSystemError(0);
    return kErrRead;
  }
  return kNoError;
}

int16_t WriteAt(const OpenFile& f, uint32_t position, const void* buffer, uint32_t length) {
  if (io::Write(f.fd, position, buffer, length) != 0) {
    SetSystemError(errno);
    return kErrWrite;
  }
  return kNoError;
}

int16_t WriteZeros(const OpenFile& f, uint32_t from, uint32_t to) {
  static const uint8_t zeros[kWriteBlock] = {};
  for (uint64_t at = from; at <= to; at += kWriteBlock) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kWriteBlock, uint64_t{to} + 1 - at));
    if (int16_t rc = WriteAt(f, static_cast<uint32_t>(at), zeros, n); rc != kNoError) return rc;
  }
  return kNoError;
}

int16_t ReadHeader(const OpenFile& f, HeaderImage* h) { return ReadAt(f, 0, h, sizeof *h); }

int16_t WriteHeader(const OpenFile& f, const HeaderImage& h) {
  // 128 bytes at position 0 lie in one page: a process killed during the
  // write leaves either the old or the new header, never a mixture.
  return WriteAt(f, 0, &h, sizeof h);
}

int16_t KFINIT(int16_t /*buffers*/, int16_t files, int16_t sectors) {
  LayerState& s = State();
  if (files < 1 || files > kMaxFiles || sectors < 2 || sectors > 32) return Fail(kErrBadParameter);
  if (s.files.size() < static_cast<size_t>(files)) s.files.resize(files);
  s.node_size = static_cast<uint16_t>(sectors * 128);
  return Succeed();
}

namespace {

// A file just opened under `file` takes its change counter.
int16_t Opened(int16_t file, OpenFile& f, int16_t rc) {
  if (rc != kNoError) return Fail(rc);
  const auto source = State().counter_source;
  f.change_counter = source != nullptr ? source(file) : nullptr;
  return Succeed();
}

}  // namespace

int16_t KFOPEN(int16_t file, const char* name, uint16_t mode) {
  OpenFile* f = FreeEntry(file);
  if (f == nullptr) return ErrorCode();
  if (name == nullptr) return Fail(kErrOpen);
  return Opened(file, *f, OpenExisting(*f, name, mode));
}

int16_t KFCREATEDAT(int16_t file, const char* name, uint16_t record_length,
                    uint16_t extension_size, uint16_t mode) {
  OpenFile* f = FreeEntry(file);
  if (f == nullptr) return ErrorCode();
  if (name == nullptr || record_length == 0) return Fail(kErrBadParameter);
  return Opened(file, *f,
                CreateFile(*f, name, NewDataHeader(record_length, extension_size, mode), mode));
}

int16_t KFCREATEIDX(int16_t file, const char* name, int16_t key_length, int16_t /*key_type*/,
                    int16_t duplicates, int16_t members, uint16_t extension_size, uint16_t mode) {
  OpenFile* f = FreeEntry(file);
  if (f == nullptr) return ErrorCode();
  const uint16_t node_size = State().node_size;
  if (name == nullptr || members != 0 || key_length <= 0 ||
      !ValidKeyLength(node_size, static_cast<uint16_t>(key_length), duplicates != 0)) {
    return Fail(kErrBadParameter);
  }
  const HeaderImage h = NewIndexHeader(node_size, static_cast<uint16_t>(key_length),
                                       duplicates != 0, extension_size, mode);
  return Opened(file, *f, CreateFile(*f, name, h, mode));
}

int16_t KFCLOSE(int16_t file, int16_t /*mode*/) {
  OpenFile* f = Lookup(file);
  if (f == nullptr) return ErrorCode();
  const int rc = io::Close(f->fd);
  *f = OpenFile{};
  if (rc != 0) {
    SetSystemError(errno);
    return Fail(kErrWrite);
  }
  return Succeed();
}

int16_t KFTEMPNAME(char* out, size_t max_length, const char* dir) {
  std::string base;
  if (dir != nullptr && dir[0] != '\0') {
    base = dir;
  } else {
    const char* tmp = getenv("TMPDIR");
    base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  }
  if (base.back() != '/') base += '/';
  std::string name = base + "kfXXXXXX";
  if (out == nullptr || name.size() > max_length) return Fail(kErrBadParameter);
  const int fd = io::MakeTemp(name, O_CLOEXEC);
  if (fd < 0) {
    SetSystemError(errno);
    return Fail(kErrCreate);
  }
  io::Close(fd);
  std::memcpy(out, name.c_str(), name.size() + 1);
  return Succeed();
}

}  // namespace keyfile
