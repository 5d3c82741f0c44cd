// A caller's file transfers, counted in the user record's bytes that belong
// to the board (1996-2019, before the account's standing): files and bytes
// downloaded, files and bytes uploaded.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/user_fields.h"
#include "records.h"

namespace host {

constexpr size_t kFilesDownloadedOffset = 1996;  // int32
constexpr size_t kBytesDownloadedOffset = 2000;  // int64
constexpr size_t kFilesUploadedOffset = 2008;    // int32
constexpr size_t kBytesUploadedOffset = 2012;    // int64
static_assert(kBytesUploadedOffset + 8 <= kAccountFlagsOffset);

template <class T>
T RecordNumber(const UserRecord& u, size_t offset) {
  T v;
  memcpy(&v, reinterpret_cast<const char*>(&u) + offset, sizeof v);
  return v;
}

template <class T>
void AddToRecordNumber(UserRecord* u, size_t offset, T more) {
  const T v = RecordNumber<T>(*u, offset) + more;
  memcpy(reinterpret_cast<char*>(u) + offset, &v, sizeof v);
}

inline int32_t FilesDownloaded(const UserRecord& u) { return RecordNumber<int32_t>(u, kFilesDownloadedOffset); }
inline int64_t BytesDownloaded(const UserRecord& u) { return RecordNumber<int64_t>(u, kBytesDownloadedOffset); }
inline int32_t FilesUploaded(const UserRecord& u) { return RecordNumber<int32_t>(u, kFilesUploadedOffset); }
inline int64_t BytesUploaded(const UserRecord& u) { return RecordNumber<int64_t>(u, kBytesUploadedOffset); }

inline void NoteDownload(UserRecord* u, int32_t files, int64_t bytes) {
  AddToRecordNumber<int32_t>(u, kFilesDownloadedOffset, files);
  AddToRecordNumber<int64_t>(u, kBytesDownloadedOffset, bytes);
}

inline void NoteUpload(UserRecord* u, int32_t files, int64_t bytes) {
  AddToRecordNumber<int32_t>(u, kFilesUploadedOffset, files);
  AddToRecordNumber<int64_t>(u, kBytesUploadedOffset, bytes);
}

}  // namespace host
